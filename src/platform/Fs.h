#pragma once
// Fs: the application's directories. The data directory holds the settings store and the log;
// the cache directory holds downloaded content packages. Both come from the run-time settings
// (--data-dir, --cache-dir) or the XDG locations.
//
// What the data directory holds is the learner's (the sealed login, study values, the log of
// service answers): it is kept to its owner, the directory 0700 and every file in it 0600, also
// when an older build left them open to others. A data directory someone else owns, or may
// write into, is refused rather than used: she could have put her own key file or store there,
// or swap them later, and read what the learner stores. Only reading by others is tightened.

#include <cstdio>
#include <stdexcept>
#include <string>

namespace platform {

// A directory or file the program must not trust with the learner's data. The text says which
// one and why; the programs stop with it.
class UnsafeStorage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  // As CreatePrivateDirectory, but throws UnsafeStorage when the directory is not this user's
  // alone: owned by another user, writable by its group or by others, or not a directory.
  // `what` names it in the message ("the data folder"), `option` the option that chooses another.
  // Throws std::runtime_error when it cannot be made.
  static void RequirePrivateDirectory(const std::string& path, const std::string& what,
                                      const std::string& option = "--data-dir");
  // What others may have done to a file that is still used: nothing at all (a key), or read it
  // (what an older build left 0644 is tightened to 0600).
  enum class FileTrust { Secret, Private };
  // Throws UnsafeStorage when the file exists and is not a regular file of this user, or others
  // may write it, or (Secret) read it. A missing file is no error.
  static void RequirePrivateFile(const std::string& path, const std::string& what, FileTrust trust);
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
