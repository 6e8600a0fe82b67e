/*
 * Builds the cache's paths and moves finished files into them. A job writes under a TempStem path,
 * then Commit renames the result to its PathFor path.
 */
#include "ArtifactCache.h"

#include <unistd.h>

namespace content {

ArtifactCache::ArtifactCache(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_ / "tmp");
}

std::filesystem::path ArtifactCache::PathFor(const std::string& kind, const std::string& key,
                                             const std::string& extension) const {
  return root_ / kind / key.substr(0, 2) / (key + extension);
}

// An empty file counts as absent. The error_code forms make a missing file false instead of an
// exception.
bool ArtifactCache::Has(const std::filesystem::path& entry) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry, ec) && std::filesystem::file_size(entry, ec) > 0;
}

// The process id separates concurrent builds, the atomic counter the threads within one.
std::filesystem::path ArtifactCache::TempStem() {
  return root_ / "tmp" /
         (std::to_string(getpid()) + "-" + std::to_string(counter_.fetch_add(1)));
}

void ArtifactCache::Commit(const std::filesystem::path& temp_file,
                           const std::filesystem::path& entry) {
  std::filesystem::create_directories(entry.parent_path());
  std::filesystem::rename(temp_file, entry);
}

}  // namespace content
