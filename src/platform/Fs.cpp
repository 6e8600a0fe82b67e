#include "platform/Fs.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Log.h"

namespace platform {
namespace {

std::string XdgDir(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg) return std::string(xdg) + "/tavi";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/" + fallback + "/tavi";
}

}  // namespace

std::string Fs::DefaultDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::string Fs::DefaultCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }

bool Fs::CreateDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    Log::Error("cannot create directory " + path + ": " + ec.message());
    return false;
  }
  return true;
}

}  // namespace platform
