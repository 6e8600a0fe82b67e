#pragma once
// Fs: the application's directories. The data directory holds the settings store and the log;
// the cache directory holds downloaded content packages. Both come from the run-time settings
// (--data-dir, --cache-dir) or the XDG locations.

#include <string>

namespace platform {

class Fs {
 public:
  // $XDG_DATA_HOME/tavi, else ~/.local/share/tavi.
  static std::string DefaultDataDir();
  // $XDG_CACHE_HOME/tavi, else ~/.cache/tavi.
  static std::string DefaultCacheDir();
  // Creates the directory and its parents; false (and a log line) when it cannot.
  static bool CreateDirectories(const std::string& path);
};

}  // namespace platform
