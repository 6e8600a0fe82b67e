#pragma once
// What the parent's report needs of the published content: the word catalog and the study order
// from the contents package, and single word files (picture, recordings) from the word packages.
// Everything is found through the asset catalog, so only published packages are ever opened; the
// contents package is read again when its file changes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utilities/ContentPaths.h"

namespace service {

class AssetCatalog;

struct ReportWord {
  std::string en, zh;
  int group_id = 0;
  std::string group_name;
  std::string path;  // "000/cat/": the group folder, then the word's folder inside its package
};

struct ContentSnapshot {
  std::map<int, ReportWord> words;  // word id -> word
  std::vector<int> order;           // the study order: word ids
};

class ContentIndex {
 public:
  explicit ContentIndex(AssetCatalog& catalog);

  // The catalog and study order now published, or null when the contents package is missing or
  // unreadable.
  std::shared_ptr<const ContentSnapshot> Snapshot();

  // One of a word's three files ("pic.png", "aud_en.mp3", "aud_zh.mp3") from its package.
  std::optional<std::string> WordFile(int word_id, const std::string& file);

  static constexpr const char* kContentsPackage = Orrery::Tools::ContentPaths::kWordCatalogRemote;
  static constexpr const char* kWordsFolder = Orrery::Tools::ContentPaths::kWordsRemote;
  // Entries larger than this are not read: a word file is a few kilobytes.
  static constexpr int64_t kMaxEntry = 4 << 20;

 private:
  AssetCatalog& catalog_;
  std::mutex mutex_;
  std::shared_ptr<const ContentSnapshot> snapshot_;
  std::filesystem::path loaded_file_;
  std::filesystem::file_time_type loaded_time_{};
};

// Reads one entry of a zip file; nothing when the file, the entry or its bytes cannot be read, or
// when it states more than `max_size` bytes.
std::optional<std::string> ReadZipEntry(const std::filesystem::path& zip, const std::string& entry, int64_t max_size);

}  // namespace service
