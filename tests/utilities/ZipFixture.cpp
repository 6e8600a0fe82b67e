/*
 * Builds throwaway archives and files on disk for tests. WriteZip packs a name-to-bytes map into
 * an archive through libzip, and ZipBytes runs it inside a TempDir, then reads the result back
 * into memory. A TempDir owns its folder from construction to destruction, so paths under it are
 * valid only during its lifetime.
 */
#include "ZipFixture.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace utilities_test {

void WriteZip(const std::string& path, const std::map<std::string, std::string>& entries) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, bytes] : entries) {
    // The final 0 leaves ownership of the bytes with the map, so libzip never frees them.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add failed");
  }
  // zip_close copies the buffers, so `entries` must live until here.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

// With no entries libzip writes no file, so the read yields an empty string.
std::string ZipBytes(const std::map<std::string, std::string>& entries) {
  TempDir dir;
  std::string p = dir.path() + "/p.zip";
  WriteZip(p, entries);
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavi-utilities-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  // ofstream does not create folders, so "a/b.png" needs "a" made first.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string TinyPng() {
  // 2x2 red RGBA pixels, encoded once and kept as bytes.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d,
      0x24, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
      0x1f, 0x84, 0x19, 0x60, 0x0c, 0x00, 0x47, 0xca, 0x07, 0xf9, 0x67, 0x59, 0x6e, 0xb7, 0x00, 0x00,
      0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
  };
  // The explicit length keeps the zero bytes, where a C-string constructor would stop at the
  // first.
  return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

}  // namespace utilities_test
