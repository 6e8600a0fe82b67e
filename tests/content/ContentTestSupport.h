#pragma once
// Shared pieces of the content tests: the art set (installed on first use), scratch folders and
// small readers for the formats the packages hold.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace content_test {

// content/node_modules/@twemoji/svg, after running content/fetch-art when it is missing.
const std::filesystem::path& ArtDir();

// A fresh empty folder, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Width and height from a PNG's header, or nothing when it is not a PNG.
std::optional<std::pair<int, int>> PngSize(const std::string& data);

// Walks MPEG audio frames from the first byte (after an optional ID3v2 tag); returns the
// duration in seconds, or nothing when the data does not start with a frame sync or a frame
// header is broken.
std::optional<double> Mp3Duration(const std::string& data);

void WriteFile(const std::filesystem::path& path, const std::string& text);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace content_test
