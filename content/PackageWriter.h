#pragma once
// Writes a content package: a zip file whose entry names are the asset names the application
// looks up. The same entries always give the same bytes: names sorted, one fixed timestamp,
// fixed attributes, no directory entries, no extra fields.

#include <filesystem>
#include <string>
#include <vector>

namespace content {

struct PackageEntry {
  enum class Compression { Store, Deflate };
  std::string name;  // "apple/pic.png", "contents.json"
  std::string data;
  Compression compression = Compression::Store;
};

class PackageWriter {
 public:
  // Replaces `path`. Throws with the libzip message on failure.
  static void Write(const std::filesystem::path& path, std::vector<PackageEntry> entries);
  // The writer's layout and the zip library's version: what else a package's bytes depend on.
  static std::string Format();
};

}  // namespace content
