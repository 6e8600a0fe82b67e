#include "services/LoginImage.h"

#include <algorithm>

namespace {

int BigEndian(const std::vector<std::uint8_t>& b, size_t at, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

void LoginImage::LoadImage(std::vector<std::uint8_t> data) {
  bytes = std::move(data);
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 24 && std::equal(kPng, kPng + 8, bytes.begin())) {
    format = Format::Png;
    width = BigEndian(bytes, 16, 4);
    height = BigEndian(bytes, 20, 4);
    return;
  }
  if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    format = Format::Jpeg;
    // The size is in the first start-of-frame segment.
    size_t i = 2;
    while (i + 9 < bytes.size() && bytes[i] == 0xFF) {
      std::uint8_t marker = bytes[i + 1];
      int length = BigEndian(bytes, i + 2, 2);
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        height = BigEndian(bytes, i + 5, 2);
        width = BigEndian(bytes, i + 7, 2);
        return;
      }
      i += 2 + static_cast<size_t>(length);
    }
    return;
  }
  format = Format::Unknown;
}
