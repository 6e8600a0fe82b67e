#pragma once
// Small zip packages for lookup tests, written with libzip.

#include <map>
#include <string>

namespace utilities_test {

// Writes a zip at `path` with the given entries (name -> bytes).
void WriteZip(const std::string& path, const std::map<std::string, std::string>& entries);
std::string ZipBytes(const std::map<std::string, std::string>& entries);

// A fresh temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::string& bytes) const;

 private:
  std::string path_;
};

// A 2x2 PNG, enough for a sprite to decode.
std::string TinyPng();

}  // namespace utilities_test
