#pragma once
// Remembers, for each package a build wrote, the key of what went into it and the size,
// modification time and MD5 of the file written. A build whose package would come out the same
// finds the file untouched and neither rewrites nor rereads it, which keeps a rebuild with
// nothing changed to a fraction of a second. A file changed or removed behind the build's back
// does not match its stamp and is written again.

#include <cstdint>
#include <filesystem>
#include <string>

namespace content {

class PackageStamp {
 public:
  // Stamps live under `stamp_dir`, one file per package path.
  PackageStamp(const std::filesystem::path& stamp_dir, const std::filesystem::path& package);

  // True when the package on disk was written from inputs with this key and is unchanged since;
  // size() and md5() then describe it.
  bool Current(const std::string& key);
  // After the package was written from inputs with this key: measures it and saves the stamp.
  void Record(const std::string& key);

  uint64_t size() const { return size_; }
  const std::string& md5() const { return md5_; }

 private:
  bool Stat(uint64_t& size, int64_t& mtime) const;

  std::filesystem::path package_;
  std::filesystem::path stamp_file_;
  uint64_t size_ = 0;
  std::string md5_;
};

}  // namespace content
