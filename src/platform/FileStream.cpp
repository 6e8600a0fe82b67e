/*
 * Wraps one file descriptor and keeps its own position_ instead of the kernel's offset: Read and
 * Write pass it to pread and pwrite and advance it by the bytes moved. After Close fd_ is -1, and
 * calls that need the descriptor check for that and report failure.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

FileStream::~FileStream() { Close(); }

Result<std::unique_ptr<FileStream>> FileStream::OpenReadWrite(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Result<std::unique_ptr<FileStream>>::Fail("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  // Opening can also succeed on a device or pipe, where length and position mean little. The check
  // uses the descriptor, so it concerns the very file that was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Result<std::unique_ptr<FileStream>>::Fail("not a regular file: " + path);
  }
  return std::unique_ptr<FileStream>(new FileStream(fd, path));
}

std::int64_t FileStream::Length() const {
  if (fd_ < 0) return -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

Status FileStream::SetLength(std::int64_t length) {
  if (fd_ < 0) return Status::Fail("file closed: " + path_);
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
    return Status::Fail("cannot resize " + path_ + ": " + std::strerror(errno));
  // Cutting a file to 40 bytes with the position at 70 moves it to 40; otherwise the next write
  // would leave a gap of zeros.
  if (position_ > length) position_ = length;
  return Done{};
}

void FileStream::SeekToEnd() {
  std::int64_t length = Length();
  if (length >= 0) position_ = length;
}

Status FileStream::Write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return Status::Fail("file closed: " + path_);
  // pwrite may take fewer bytes than asked, so the rest is sent again. After a failure position_
  // still counts what was written.
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(position_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    position_ += n;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Done{};
}

std::ptrdiff_t FileStream::Read(std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(position_));
    // A signal interrupted the call before any data came, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) position_ += n;
    return n;
  }
}

void FileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing.
  fd_ = -1;
}

}  // namespace platform
