#pragma once
// MD5 (what the asset catalog publishes) and SHA-256 (the build cache keys), as lowercase hex.

#include <string>
#include <string_view>

namespace content {

class Digest {
 public:
  static std::string Md5Hex(std::string_view data);
  static std::string Sha256Hex(std::string_view data);
};

}  // namespace content
