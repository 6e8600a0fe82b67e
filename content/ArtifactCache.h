#pragma once
// Finished pictures and recordings by the hash of everything that went into them (text, voice
// settings, art file, tool versions). A rebuild reuses every entry whose inputs did not change.

#include <atomic>
#include <filesystem>
#include <string>

namespace content {

class ArtifactCache {
 public:
  explicit ArtifactCache(std::filesystem::path root);

  // root/kind/ab/abcdef….ext
  std::filesystem::path PathFor(const std::string& kind, const std::string& key,
                                const std::string& extension) const;
  bool Has(const std::filesystem::path& entry) const;
  // A fresh path prefix under root/tmp for a job's intermediate files.
  std::filesystem::path TempStem();
  // Moves a finished file into place; concurrent stores of the same key are harmless.
  void Commit(const std::filesystem::path& temp_file, const std::filesystem::path& entry);

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::atomic<unsigned> counter_{0};
};

}  // namespace content
