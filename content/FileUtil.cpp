/*
 * Reads whole files into memory and replaces them through a temporary file and a rename; the
 * conditional write compares size, then content, before it falls back to the atomic one.
 */
#include "FileUtil.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace content {

std::string FileUtil::Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return data.str();
}

void FileUtil::WriteAtomic(const std::filesystem::path& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::create_directories(path.parent_path());
  // The process id and counter keep concurrent writers of one target apart, and staying in the
  // target's directory lets the rename replace it in one step.
  const auto temp = path.string() + ".tmp" + std::to_string(getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a full disk shows in the check below, before the rename
    // touches the target.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  std::filesystem::rename(temp, path);
}

void FileUtil::WriteIfChanged(const std::filesystem::path& path, std::string_view data) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == data.size() &&
      !ec && Read(path) == data) {
    return;
  }
  WriteAtomic(path, data);
}

}  // namespace content
