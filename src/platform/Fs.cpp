/*
 * Locates the user's data and cache directories, and creates, tightens or checks directories and
 * files meant for one user alone. The functions returning a bool or a FILE log most failures and
 * leave the decision to the caller; the Require ones throw, with UnsafeStorage when the owner,
 * type or mode is unacceptable. Modes are compared on all twelve permission bits, so a stray
 * setuid or sticky bit also counts as a difference.
 */
#include "platform/Fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Log.h"

namespace platform {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

// An empty variable counts as unset. XDG_DATA_HOME=/x gives /x/tavi; with HOME missing too, the
// result is ./.local/share/tavi, relative to the working directory.
std::string XdgDir(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg) return std::string(xdg) + "/tavi";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/" + fallback + "/tavi";
}

// Call it right after the failure, before another call can overwrite errno.
std::string ErrnoText() { return std::strerror(errno); }

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type bits, leaving four octal digits such as 0755.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why `st` may not hold the learner's data: "" when it may.
std::string Untrusted(const struct stat& st, mode_t forbidden) {
  // Compares with the effective user, so a process running as root refuses a directory owned by
  // uid 1000.
  if (st.st_uid != ::geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & forbidden) return "is open to other users (mode " + ModeText(st.st_mode) + ")";
  return "";
}

// Opens (creating 0600) without following a link and tightens what an older build made.
int OpenPrivate(const std::string& path, int flags) {
  // The mode applies only to a file created here, hence the check of an existing one below.
  // O_NOFOLLOW guards the last path component alone.
  int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile);
  if (fd < 0) {
    Log::Error("cannot open " + path + ": " + ErrnoText());
    return -1;
  }
  // Asks the descriptor, not the path, so the file checked is the one opened even if the path is
  // replaced meanwhile.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Log::Error("cannot use " + path + ": not a regular file");
    ::close(fd);
    return -1;
  }
  // A failed change is only logged; the descriptor is still returned.
  if ((st.st_mode & 07777) != kPrivateFile && ::fchmod(fd, kPrivateFile) != 0)
    Log::Warning("cannot make " + path + " private: " + ErrnoText());
  return fd;
}

}  // namespace

std::string Fs::DefaultDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::string Fs::DefaultCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }

bool Fs::CreateDirectories(const std::string& path) {
  std::error_code ec;
  // An existing directory makes this return false without an error, so ec is what tells failure.
  std::filesystem::create_directories(path, ec);
  if (ec) {
    Log::Error("cannot create directory " + path + ": " + ec.message());
    return false;
  }
  return true;
}

bool Fs::CreatePrivateDirectory(const std::string& path) {
  std::filesystem::path dir(path);
  if (dir.has_parent_path() && !CreateDirectories(dir.parent_path().string())) return false;
  // EEXIST may also mean a plain file, which the stat below sorts out. Parents created above get
  // the default mode; only the last directory is made private.
  if (::mkdir(path.c_str(), kPrivateDir) != 0 && errno != EEXIST) {
    Log::Error("cannot create directory " + path + ": " + ErrnoText());
    return false;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Log::Error("cannot create directory " + path + ": not a directory");
    return false;
  }
  if ((st.st_mode & 07777) != kPrivateDir && ::chmod(path.c_str(), kPrivateDir) != 0)
    Log::Warning("cannot make " + path + " private: " + ErrnoText());
  return true;
}

// Checks ownership and write bits before tightening: an existing 0755 directory is accepted and
// becomes 0700, while 0775 throws.
void Fs::RequirePrivateDirectory(const std::string& path, const std::string& what, const std::string& option) {
  std::filesystem::path dir(path);
  if (dir.has_parent_path() && !CreateDirectories(dir.parent_path().string()))
    throw std::runtime_error("cannot create " + what + " " + path);
  if (::mkdir(path.c_str(), kPrivateDir) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + what + " " + path + ": " + ErrnoText());
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot use " + what + " " + path + ": " + ErrnoText());
  if (!S_ISDIR(st.st_mode)) throw UnsafeStorage(what + " " + path + " is not a directory");
  // Writable by others: files may have been put there already, so tightening now is too late.
  if (std::string why = Untrusted(st, S_IWGRP | S_IWOTH); !why.empty())
    throw UnsafeStorage(what + " " + path + " " + why + "; it must be yours alone (chmod 700) — or use another with " + option);
  if ((st.st_mode & 07777) != kPrivateDir && ::chmod(path.c_str(), kPrivateDir) != 0)
    Log::Warning("cannot make " + path + " private: " + ErrnoText());
}

void Fs::RequirePrivateFile(const std::string& path, const std::string& what, FileTrust trust) {
  struct stat st{};
  // lstat looks at a link itself, so a link is refused as not a regular file. A missing file
  // passes, as it holds nothing to doubt.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw UnsafeStorage("cannot check " + what + " " + path + ": " + ErrnoText());
  }
  if (!S_ISREG(st.st_mode)) throw UnsafeStorage(what + " " + path + " is not a regular file");
  // Mode 0640 is refused for a Secret but passes otherwise, as others can read and not write; 0620
  // is refused for both.
  const mode_t forbidden = trust == FileTrust::Secret ? mode_t{077} : mode_t{S_IWGRP | S_IWOTH};
  if (std::string why = Untrusted(st, forbidden); !why.empty())
    throw UnsafeStorage(what + " " + path + " " + why +
                        "; others may know or have changed what it holds: remove it and log in again");
}

std::FILE* Fs::OpenPrivateAppend(const std::string& path) {
  int fd = OpenPrivate(path, O_WRONLY | O_APPEND);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  // A failed fdopen leaves the descriptor open and ours to close. On success it belongs to the
  // FILE, and the caller's fclose ends both.
  if (!file) ::close(fd);
  return file;
}

bool Fs::MakePrivateFile(const std::string& path) {
  // Opened without O_TRUNC, so an existing file keeps its content.
  int fd = OpenPrivate(path, O_RDWR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool Fs::RestrictIfPresent(const std::string& path) {
  struct stat st{};
  // An absent file counts as success and is not created; another lstat error gives false.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777) == kPrivateFile) return true;
  if (::chmod(path.c_str(), kPrivateFile) == 0) return true;
  Log::Warning("cannot make " + path + " private: " + ErrnoText());
  return false;
}

}  // namespace platform
