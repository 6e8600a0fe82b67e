/*
 * Reads words, study order and single word files out of zip packages that the asset catalog
 * resolves. The parsed contents package is kept as an immutable snapshot and replaced when its
 * file or modification time differs. A word file is found by taking the word's path from the
 * snapshot, splitting it into package and entry, and reading that entry afresh.
 */
#include "service/ContentIndex.h"

#include <zip.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "service/AssetCatalog.h"

namespace service {

std::optional<std::string> ReadZipEntry(const std::filesystem::path& zip_path, const std::string& entry,
                                        int64_t max_size) {
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return std::nullopt;
  std::optional<std::string> out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The stated size is checked before memory of that size is set aside, and an entry without a
  // stated size is refused.
  if (zip_stat(archive, entry.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size <= static_cast<zip_uint64_t>(max_size)) {
    if (zip_file_t* f = zip_fopen(archive, entry.c_str(), 0)) {
      std::string bytes(st.size, '\0');
      zip_int64_t got = bytes.empty() ? 0 : zip_fread(f, bytes.data(), bytes.size());
      // One byte more than stated must not be there: a short or long entry is a damaged one.
      char extra;
      if (got == static_cast<zip_int64_t>(bytes.size()) && zip_fread(f, &extra, 1) == 0) out = std::move(bytes);
      zip_fclose(f);
    }
  }
  // Closes the archive without writing anything back; the entry's handle is already closed here.
  zip_discard(archive);
  return out;
}

ContentIndex::ContentIndex(AssetCatalog& catalog) : catalog_(catalog) {}

// Callers share the returned snapshot and can go on using it after a newer one takes its place,
// since a published snapshot is not changed again.
std::shared_ptr<const ContentSnapshot> ContentIndex::Snapshot() {
  auto entry = catalog_.Find(kContentsPackage);
  std::lock_guard lock(mutex_);
  if (!entry) return nullptr;
  std::error_code ec;
  auto time = std::filesystem::last_write_time(entry->file, ec);
  // A time that cannot be read counts as changed, so the package is opened again.
  if (snapshot_ && entry->file == loaded_file_ && !ec && time == loaded_time_) return snapshot_;
  auto catalog_text = ReadZipEntry(entry->file, "contents.json", kMaxEntry);
  auto order_text = ReadZipEntry(entry->file, "list1.json", kMaxEntry);
  if (!catalog_text || !order_text) {
    std::cerr << "warning: report: the contents package cannot be read\n";
    // A failure here or in parsing leaves the stored snapshot and its time untouched, so the next
    // call tries again.
    return nullptr;
  }
  auto snapshot = std::make_shared<ContentSnapshot>();
  try {
    const nlohmann::json catalog = nlohmann::json::parse(*catalog_text);
    // Members that are absent take defaults, but an id that does not start as a number makes stoi
    // throw, and the whole package is then refused.
    for (const auto& [id, w] : catalog.items()) {
      ReportWord word;
      word.en = w.value("en", "");
      word.zh = w.value("zh", "");
      word.group_id = w.value("group_id", 0);
      word.group_name = w.value("group_name", "");
      word.path = w.value("path", "");
      snapshot->words[std::stoi(id)] = std::move(word);
    }
    snapshot->order = nlohmann::json::parse(*order_text).get<std::vector<int>>();
  } catch (const std::exception& e) {
    std::cerr << "warning: report: the contents package holds no readable catalog: " << e.what() << "\n";
    return nullptr;
  }
  snapshot_ = snapshot;
  loaded_file_ = entry->file;
  loaded_time_ = time;
  return snapshot_;
}

std::optional<std::string> ContentIndex::WordFile(int word_id, const std::string& file) {
  // Only these three names are accepted, so the caller's text cannot name another entry.
  if (file != "pic.png" && file != "aud_en.mp3" && file != "aud_zh.mp3") return std::nullopt;
  auto snapshot = Snapshot();
  if (!snapshot) return std::nullopt;
  auto it = snapshot->words.find(word_id);
  if (it == snapshot->words.end()) return std::nullopt;
  // "000/cat/": package "000.ab", entry "cat/" + file. The group folder is three digits.
  const std::string& path = it->second.path;
  size_t slash = path.find('/');
  // A path without a slash fails here too, as npos is not 3.
  if (slash != 3 || path.find("..") != std::string::npos) return std::nullopt;
  auto package = catalog_.Find(kWordsFolder + path.substr(0, slash) + ".ab");
  if (!package) return std::nullopt;
  // For "007/apple/" and "pic.png" the package is "TAVI/v1.0.1/words/007.ab" and the entry
  // "apple/pic.png".
  return ReadZipEntry(package->file, path.substr(slash + 1) + file, kMaxEntry);
}

}  // namespace service
