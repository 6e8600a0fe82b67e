#pragma once
// The published content: catalog.json in the content directory lists every package with its
// asset path, size and MD5 digest ({"assets":[{"path":…,"size":…,"md5":…}]}). The catalog is read
// again when the file changes, so rebuilt content is served without a restart.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace service {

struct AssetEntry {
  std::string path;
  int64_t size = 0;
  std::string md5;
  std::filesystem::path file;  // where it is on disk, once checked by Find
};

class AssetCatalog {
 public:
  explicit AssetCatalog(std::filesystem::path content_dir);

  // The catalog entry of `asset_path` whose file exists inside the content directory. Only
  // catalog entries are ever served: the catalog itself and anything else in the folder are not.
  std::optional<AssetEntry> Find(const std::string& asset_path);

  // The file for `asset_path` when it is a regular file whose canonical path lies inside the
  // content directory: no "..", no absolute paths, no symbolic link leading out.
  std::optional<std::filesystem::path> Resolve(const std::string& asset_path) const;

 private:
  void ReloadIfChanged();

  std::filesystem::path root_;
  std::mutex mutex_;
  std::filesystem::file_time_type loaded_time_{};
  bool loaded_ = false;
  std::map<std::string, AssetEntry> entries_;
};

}  // namespace service
