#pragma once
// FileStream: one file opened for reading and writing, for downloads that grow a file in place
// and are checked by streaming it back. Writes go straight to the file descriptor, so nothing
// is held in memory and a partial file survives the process. The last path component is never
// followed when it is a symbolic link: a link planted in the cache cannot redirect a download.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Result.h"

namespace platform {

class FileStream {
 public:
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Creates the file when missing and keeps its content. Fails for a symbolic link.
  static Result<std::unique_ptr<FileStream>> OpenReadWrite(const std::string& path);

  const std::string& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }
  // -1 when closed or unreadable.
  std::int64_t Length() const;
  std::int64_t Position() const { return position_; }
  Status SetLength(std::int64_t length);
  void Seek(std::int64_t position) { position_ = position; }
  void SeekToEnd();
  // Writes at the position and moves past the bytes written.
  Status Write(const std::uint8_t* data, std::size_t size);
  // Up to `size` bytes from the position; 0 at the end; -1 on a read error.
  std::ptrdiff_t Read(std::uint8_t* data, std::size_t size);
  void Close();

 private:
  FileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  std::int64_t position_ = 0;
};

}  // namespace platform
