#pragma once
// The application's spoken clips (clips.tsv): a clip name and the Chinese sentence it says.
// Each becomes resources/audio/NAME.mp3 in the built-in resources.

#include <filesystem>
#include <string>
#include <vector>

namespace content {

struct Clip {
  int line = 0;
  std::string name;
  std::string zh;
};

struct ClipList {
  std::vector<Clip> clips;
  std::vector<std::string> errors;

  static ClipList Load(const std::filesystem::path& file);
  static ClipList Parse(const std::string& file_name, const std::string& text);
};

}  // namespace content
