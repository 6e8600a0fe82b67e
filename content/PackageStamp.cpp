/*
 * Decides whether a package can be kept by comparing its present state with a small text stamp of
 * key, size, modification time and MD5. Current reads that stamp and Record replaces it. Both fill
 * size_ and md5_, so the accessors mean something only after Current returned true or Record
 * returned.
 */
#include "PackageStamp.h"

#include <sstream>

#include "Digest.h"
#include "FileUtil.h"

namespace content {

namespace fs = std::filesystem;

// Hashing the absolute, normalized path gives "out/a.zip" and "out/../out/a.zip" the same stamp.
PackageStamp::PackageStamp(const fs::path& stamp_dir, const fs::path& package)
    : package_(package),
      stamp_file_(stamp_dir / (Digest::Sha256Hex(fs::absolute(package).lexically_normal().string()) + ".txt")) {}

bool PackageStamp::Stat(uint64_t& size, int64_t& mtime) const {
  std::error_code ec;
  size = fs::file_size(package_, ec);
  if (ec) return false;
  mtime = static_cast<int64_t>(fs::last_write_time(package_, ec).time_since_epoch().count());
  return !ec;
}

bool PackageStamp::Current(const std::string& key) {
  std::error_code ec;
  if (!fs::is_regular_file(stamp_file_, ec)) return false;
  std::istringstream in(FileUtil::Read(stamp_file_));
  std::string stamp_key, md5;
  uint64_t stamp_size = 0, size = 0;
  int64_t stamp_mtime = 0, mtime = 0;
  // The key must hold no whitespace, since >> stops there. A cut-off stamp counts as no match.
  if (!(in >> stamp_key >> stamp_size >> stamp_mtime >> md5) || stamp_key != key) return false;
  if (!Stat(size, mtime) || size != stamp_size || mtime != stamp_mtime) return false;
  size_ = size;
  md5_ = md5;
  return true;
}

void PackageStamp::Record(const std::string& key) {
  const std::string data = FileUtil::Read(package_);
  size_ = data.size();
  md5_ = Digest::Md5Hex(data);
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!Stat(size, mtime)) throw std::runtime_error("cannot stat " + package_.string());
  FileUtil::WriteAtomic(stamp_file_, key + "\n" + std::to_string(size) + "\n" + std::to_string(mtime) +
                                         "\n" + md5_ + "\n");
}

}  // namespace content
