/*
 * Looks up asset paths in an in-memory copy of catalog.json and turns them into checked file
 * paths. A lookup first compares the catalog's modification time and reads it again if that
 * differs, then finds the entry, then resolves its file. One mutex covers the whole lookup, so the
 * entries cannot change halfway through.
 */
#include "service/AssetCatalog.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace service {

namespace fs = std::filesystem;

AssetCatalog::AssetCatalog(fs::path content_dir) {
  std::error_code ec;
  // The root is made canonical because Resolve compares it, name by name, with canonical file
  // paths. A folder that cannot be resolved yet gives an absolute path instead.
  root_ = fs::canonical(content_dir, ec);
  if (ec) root_ = fs::absolute(content_dir);
}

// The caller holds mutex_.
void AssetCatalog::ReloadIfChanged() {
  fs::path file = root_ / "catalog.json";
  std::error_code ec;
  auto mtime = fs::last_write_time(file, ec);
  if (ec) {
    // Only the first lookup after a loss prints this, as the state it tests is cleared next. With
    // loaded_ false, a catalog that returns is read even if its time is the old one.
    if (loaded_ || entries_.size()) std::cerr << "catalog: " << file.string() << " is missing\n";
    entries_.clear();
    loaded_ = false;
    return;
  }
  if (loaded_ && mtime == loaded_time_) return;
  // Filled apart from entries_, so a missing member or broken JSON halfway leaves the served
  // entries whole. When a path is listed twice, the last one wins.
  std::map<std::string, AssetEntry> fresh;
  try {
    std::ifstream in(file, std::ios::binary);
    auto doc = nlohmann::json::parse(in);
    for (const auto& a : doc.at("assets")) {
      AssetEntry e;
      e.path = a.at("path").get<std::string>();
      e.size = a.at("size").get<int64_t>();
      e.md5 = a.at("md5").get<std::string>();
      fresh[e.path] = e;
    }
  } catch (const std::exception& ex) {
    // Keep serving the last good catalog rather than none while a build rewrites the file.
    std::cerr << "catalog: cannot read " << file.string() << ": " << ex.what() << "\n";
    // loaded_time_ stays as it was, so the next lookup tries the file again.
    return;
  }
  entries_ = std::move(fresh);
  // This time was taken before the file was read; a change made during the read shows as a
  // different time at the next lookup.
  loaded_time_ = mtime;
  loaded_ = true;
}

std::optional<AssetEntry> AssetCatalog::Find(const std::string& asset_path) {
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
  auto it = entries_.find(asset_path);
  if (it == entries_.end()) return std::nullopt;
  auto file = Resolve(asset_path);
  if (!file) return std::nullopt;
  AssetEntry e = it->second;
  e.file = *file;
  return e;
}

std::optional<fs::path> AssetCatalog::Resolve(const std::string& asset_path) const {
  if (asset_path.empty() || asset_path.front() == '/' || asset_path.find('\\') != std::string::npos ||
      asset_path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= asset_path.size()) {
    size_t end = asset_path.find('/', start);
    if (end == std::string::npos) end = asset_path.size();
    std::string_view seg(asset_path.data() + start, end - start);
    // Refuses empty segments too, so "a//b" and "a/" fail: for "a/" the second round starts at 2,
    // the text's length, and finds nothing.
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  std::error_code ec;
  fs::path real = fs::canonical(root_ / asset_path, ec);
  if (ec) return std::nullopt;
  // Canonical paths have their symbolic links resolved, so a link out of the root gives a relative
  // path that starts with "..".
  auto rel = real.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

}  // namespace service
