#include "services/AssetPath.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;
using platform::Result;

bool AssetPath::IsWellFormed(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view seg(path.data() + start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

bool Within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

Result<std::string> AssetPath::LocalPath(const std::string& cache_directory, const std::string& path) {
  std::string cache_dir = cache_directory;
  while (cache_dir.size() > 1 && cache_dir.back() == '/') cache_dir.pop_back();
  if (cache_dir.empty()) return Result<std::string>::Fail("no cache directory");
  if (!IsWellFormed(path)) return Result<std::string>::Fail("not a relative asset path: \"" + path + "\"");
  std::string local = cache_dir + "/" + path;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(cache_dir, ec);
  if (ec) return Result<std::string>::Fail("cache directory unreadable: " + ec.message());
  // The deepest directory that exists already decides where the rest will be created.
  // Only directories below the cache directory are looked at; the cache directory itself may
  // be anywhere (and a link) as the machine's settings place it.
  const size_t base_length = fs::path(cache_dir).lexically_normal().string().size();
  fs::path dir = fs::path(local).lexically_normal().parent_path();
  while (dir.string().size() > base_length && !fs::exists(fs::symlink_status(dir, ec))) dir = dir.parent_path();
  if (dir.string().size() > base_length) {
    fs::path real = fs::weakly_canonical(dir, ec);
    if (ec || !Within(root, real))
      return Result<std::string>::Fail("asset path leaves the cache directory: \"" + path + "\"");
  }
  // The file itself: a link is refused when the file is opened, but one pointing out is
  // named here, before anything is written.
  auto st = fs::symlink_status(local, ec);
  if (!ec && fs::is_symlink(st)) return Result<std::string>::Fail("asset file is a symbolic link: \"" + path + "\"");
  return local;
}
