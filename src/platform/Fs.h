#pragma once
// Fs: the application's directories. The data directory holds the settings store and the log;
// the cache directory holds downloaded content packages. Both come from the run-time settings
// (--data-dir, --cache-dir) or the XDG locations.
//
// What the data directory holds is the learner's (the sealed login, study values, the log of
// service answers): it is kept to its owner, the directory 0700 and every file in it 0600, also
// when an older build left them open to others.

#include <cstdio>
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
  // As CreateDirectories, and the directory itself (not its parents) is 0700 afterwards.
  static bool CreatePrivateDirectory(const std::string& path);
  // Opens a file for appending, created 0600 and made 0600 if it was not; a link is not
  // followed. nullptr (and a log line) when it cannot.
  static std::FILE* OpenPrivateAppend(const std::string& path);
  // Creates the file 0600 if it is missing and makes an existing one 0600; false (and a log
  // line) when it cannot.
  static bool MakePrivateFile(const std::string& path);
  // Makes an existing file 0600; a missing one is no error.
  static bool RestrictIfPresent(const std::string& path);
};

}  // namespace platform
