#pragma once
// A small disk of its own for the full-disk tests: a tmpfs mounted on a temporary folder, which
// Fill() fills to the last byte and Free() empties again. Mounting needs root (or the right to
// mount); where it is refused, `skip_reason` says why and the test skips.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace test_kit {

// SQLite's words for it, or the system's.
inline bool SaysTheDiskIsFull(const std::string& text) {
  return text.find("disk is full") != std::string::npos || text.find("No space left on device") != std::string::npos;
}

class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size = "4m") {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-small-disk-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      skip_reason = "cannot make a mount point: " + std::string(std::strerror(errno));
      return;
    }
    root_ = tmpl;
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      skip_reason = "cannot mount a tmpfs for a full disk (needs root or CAP_SYS_ADMIN): " +
                    std::string(std::strerror(errno));
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    if (!root_.empty()) ::rmdir(root_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& root() const { return root_; }

  // Writes a filler file until the disk refuses another byte.
  void Fill() {
    const std::string path = root_ + "/filler" + std::to_string(fillers_.size());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;  // not even an inode left
    fillers_.push_back(path);
    std::vector<char> block(64 * 1024, 'x');
    for (std::size_t size = block.size(); size > 0;)
      if (::write(fd, block.data(), size) < 0) size /= 2;  // what is left is smaller than that
    ::close(fd);
  }
  void Free() {
    for (const auto& f : fillers_) ::unlink(f.c_str());
    fillers_.clear();
  }

  std::string skip_reason;

 private:
  std::string root_;
  bool mounted_ = false;
  std::vector<std::string> fillers_;
};

}  // namespace test_kit
