// Reading the Linux system files for the device description, on sample texts.
#include "platform/DeviceInfo.h"

#include <gtest/gtest.h>

namespace {

using platform::DeviceInfo;

// Passes sample texts of Linux system files to the parsers and compares the value picked out, then
// asks the same class about the machine running the tests. The parsers take text and not paths, so
// the samples need no files. A missing entry gives an empty name or a size of zero, not an error.
TEST(DeviceInfo, CpuModel) {
  struct Case {
    const char* name;
    const char* text;
    const char* model;
  } cases[] = {
      {"x86", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU @ 2.40GHz\n"
              "processor\t: 1\nmodel name\t: second core\n",
       "Intel(R) Core(TM) i5 CPU @ 2.40GHz"},
      {"arm hardware", "processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: Amlogic S905X\n", "Amlogic S905X"},
      {"old arm", "Processor\t: ARMv7 Processor rev 1 (v7l)\nprocessor\t: 0\n", "ARMv7 Processor rev 1 (v7l)"},
      {"model beats hardware", "Hardware\t: board\nmodel name\t: core\n", "core"},
      {"nothing", "flags\t: fpu vme\n", ""},
      {"empty", "", ""},
  };
  // The key decides and not the line order: "model name" wins even after "Hardware", and the first
  // of several cores is taken. In the old ARM sample "Processor" is used and the lowercase
  // "processor" with its core number is not.
  for (const auto& c : cases) EXPECT_EQ(DeviceInfo::ParseCpuInfo(c.text), c.model) << c.name;
}

TEST(DeviceInfo, MemoryInMegabytes) {
  struct Case {
    const char* text;
    long long mb;
  } cases[] = {
      {"MemTotal:       16314488 kB\nMemFree:         1000 kB\n", 15932},
      {"MemFree: 5 kB\nMemTotal: 2048 kB\n", 2},
      {"MemTotal: 1023 kB\n", 0},
      {"MemFree: 5 kB\n", 0},
      {"", 0},
  };
  // Kilobytes are divided by 1024 and rounded down: 16314488 gives 15932, and 1023 gives 0, the
  // same result as a missing entry.
  for (const auto& c : cases) EXPECT_EQ(DeviceInfo::ParseMemInfo(c.text), c.mb) << c.text;
}

TEST(DeviceInfo, OsName) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Alpine\nID=alpine\n", "Alpine"},
      {"NAME='Arch'\nPRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"ID=x\n", ""},
  };
  // PRETTY_NAME wins over NAME in either order, and single or double quotes around the value are
  // removed.
  for (const auto& c : cases) EXPECT_EQ(DeviceInfo::ParseOsRelease(c.text), c.name) << c.text;
}

TEST(DeviceInfo, ThisMachine) {
  EXPECT_GT(DeviceInfo::SystemMemorySize(), 0);
  EXPECT_FALSE(DeviceInfo::ProcessorType().empty());
  EXPECT_NE(DeviceInfo::OperatingSystem().find("Linux"), std::string::npos) << DeviceInfo::OperatingSystem();
  DeviceInfo::SetGraphicsDeviceName("");
  EXPECT_EQ(DeviceInfo::GraphicsDeviceName(), "unknown");
  DeviceInfo::SetGraphicsDeviceName("software");
  EXPECT_EQ(DeviceInfo::GraphicsDeviceName(), "software");
  // The name is shared static state, so it is emptied again for whatever runs next in this
  // process.
  DeviceInfo::SetGraphicsDeviceName("");
}

}  // namespace
