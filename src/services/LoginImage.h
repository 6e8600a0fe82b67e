#pragma once
// LoginImage: the QR code the learner scans, as the service drew it. It stands in for the
// texture until the renderer turns the bytes into one; until an image is loaded it reports the
// 2x2 size of an empty texture. It also keeps the login URL the code stands for, so a
// text-only front end can draw the code itself.

#include <cstdint>
#include <string>
#include <vector>

class LoginImage {
 public:
  enum class Format { None, Png, Jpeg, Unknown };

  // Takes the bytes and reads the size from a PNG or JPEG header; other bytes keep 2x2.
  void LoadImage(std::vector<std::uint8_t> bytes);

  int width = 2;
  int height = 2;
  Format format = Format::None;
  std::vector<std::uint8_t> bytes;
  std::string url;
};
