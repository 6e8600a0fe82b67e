// tavi-cli's command line: settings options before the command or among its arguments, and a
// help text that lists them. Run against the real binary, logged out, so the study values stay
// in the data directory's local store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/RunCli.h"

namespace {

using test_kit::RunCli;
namespace fs = std::filesystem;

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing here may reach a real service: a port nobody listens on.
    setenv("TAVI_SERVICE_HOST", "127.0.0.1:1", 1);
    unsetenv("TAVI_DATA_DIR");
    dir_ = fs::path(::testing::TempDir()) / ("tavi-cli-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Dir(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(CommandLineTest, SettingsOptionsMayComeBeforeOrAfterTheCommand) {
  const std::string a = Dir("a"), b = Dir("b");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {{"--data-dir", a, "kv", "set", "word_day", "7"}, 0, ""},
      {{"kv", "get", "word_day", "--data-dir", a}, 0, "7\n"},
      {{"--data-dir", a, "kv", "get", "word_day"}, 0, "7\n"},
      {{"kv", "--data-dir", a, "get", "word_day"}, 0, "7\n"},
      {{"--service-host", "127.0.0.1:1", "--data-dir", a, "kv", "get", "word_day"}, 0, "7\n"},
      {{"--data-dir", b, "kv", "get", "word_day"}, 0, "\n"},  // another data directory: its own store
      {{"kv", "set", "word_day", "9", "--data-dir", b}, 0, ""},
      {{"--data-dir", b, "kv", "get", "word_day"}, 0, "9\n"},
      {{"--data-dir", a, "kv", "get", "word_day"}, 0, "7\n"},
  };
  for (const Case& c : cases) {
    auto r = RunCli(c.args);
    std::string line;
    for (const auto& arg : c.args) line += " " + arg;
    EXPECT_EQ(r.exit_code, c.exit_code) << line << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << line;
  }
}

TEST_F(CommandLineTest, HelpListsTheCommandsAndTheOptions) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = RunCli({flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    for (const char* part : {"kv get KEY", "schedule FIRST", "--service-host HOST[:PORT]", "--ca-file PEM",
                             "--data-dir DIR", "--cache-dir DIR", "TAVI_SERVICE_HOST"})
      EXPECT_NE(r.out.find(part), std::string::npos) << flag << " lacks " << part << ":\n" << r.out;
  }
}

TEST_F(CommandLineTest, LinesItCannotReadAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "usage: tavi-cli"},
      {{"--data-dir"}, "--data-dir needs a value"},
      {{"--bogus", "kv", "get", "x"}, "unknown option '--bogus'"},
      {{"--data-dir", Dir("a")}, "usage: tavi-cli"},  // options but no command
      {{"frobnicate"}, "unknown command 'frobnicate'"},
  };
  for (const Case& c : cases) {
    auto r = RunCli(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
