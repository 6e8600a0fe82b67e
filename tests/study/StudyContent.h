#pragma once
// Content files for the study data holder, in a built-in resources folder of the test's own: a
// study order of 30 word ids (100 … 129) and a catalog of the same ids.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Resources.h"
#include "utilities/ResourceLookup.h"

namespace study_test {

inline std::string StudyOrderJson() {
  std::string json = "[";
  for (int i = 0; i < 30; ++i) json += (i ? "," : "") + std::to_string(100 + i);
  return json + "]";
}

inline std::string CatalogJson() {
  std::string json = "{";
  for (int i = 0; i < 30; ++i) {
    json += (i ? "," : "");
    json += "\"" + std::to_string(100 + i) + "\":{\"en\":\"w" + std::to_string(i) + "\",\"group_id\":" +
            std::to_string(i % 3) + ",\"path\":\"00" + std::to_string(i % 3) + "/w" + std::to_string(i) + "/\"}";
  }
  return json + "}";
}

// Points the built-in resources at `<dir>/resources` for its lifetime and writes both files.
class StudyContent {
 public:
  explicit StudyContent(std::string dir) : dir_(std::move(dir) + "/resources/words/contents") {
    saved_root_ = platform::Resources::Root();
    std::filesystem::create_directories(dir_);
    platform::Resources::SetRoot(std::filesystem::path(dir_).parent_path().parent_path().string());
    Reset();
  }
  ~StudyContent() {
    Orrery::Tools::ResetResourceLookup();
    platform::Resources::SetRoot(saved_root_);
  }
  StudyContent(const StudyContent&) = delete;
  StudyContent& operator=(const StudyContent&) = delete;

  // Both files as they should be.
  void Reset() {
    Write("list1.json", StudyOrderJson());
    Write("contents.json", CatalogJson());
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
    Orrery::Tools::ResetResourceLookup();
  }
  void Remove(const std::string& name) {
    std::filesystem::remove(dir_ + "/" + name);
    Orrery::Tools::ResetResourceLookup();
  }

 private:
  std::string dir_;
  std::string saved_root_;
};

}  // namespace study_test
