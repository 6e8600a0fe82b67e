#pragma once
// Whole-file reads and writes for the content build; failures throw with the path in the text.

#include <filesystem>
#include <string>
#include <string_view>

namespace content {

class FileUtil {
 public:
  static std::string Read(const std::filesystem::path& path);
  // Writes next to the target and renames, so a reader never sees half a file.
  static void WriteAtomic(const std::filesystem::path& path, std::string_view data);
  // WriteAtomic unless the file already holds exactly `data`, so its time stays as it was.
  static void WriteIfChanged(const std::filesystem::path& path, std::string_view data);
};

}  // namespace content
