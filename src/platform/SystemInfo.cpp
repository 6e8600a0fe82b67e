/*
 * Builds two readable descriptions of the machine from firmware files, the distribution's release
 * file and uname. A source that cannot be read gives an empty string or is left out, so each
 * method falls through to what remains and ends at "unknown".
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <string>

namespace platform {
namespace {

std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string OsReleasePrettyName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // Skips the 12 characters of the key and its equals sign; one pair of matching quotes is then
    // stripped, so 'Foo 1' becomes Foo 1.
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

}  // namespace

std::string SystemInfo::DeviceModel() {
  std::string vendor = FirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
  std::string product = FirstLine("/sys/devices/virtual/dmi/id/product_name");
  if (!product.empty()) return vendor.empty() ? product : vendor + " " + product;
  struct utsname u {};
  if (uname(&u) == 0 && u.machine[0]) return u.machine;
  return "unknown";
}

std::string SystemInfo::OperatingSystem() {
  struct utsname u {};
  std::string out;
  if (uname(&u) == 0) out = std::string(u.sysname) + " " + u.release + " " + u.machine;
  std::string pretty = OsReleasePrettyName();
  if (!pretty.empty()) out = out.empty() ? pretty : pretty + " (" + out + ")";
  return out.empty() ? "unknown" : out;
}

}  // namespace platform
