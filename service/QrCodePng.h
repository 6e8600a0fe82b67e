#pragma once
// Renders text as a QR code in a PNG: large modules and a four-module quiet zone, so a phone
// camera reads it off a TV across the room.
#include <string>

namespace service {

class QrCodePng {
 public:
  static constexpr int kModulePixels = 10;
  static constexpr int kQuietModules = 4;
  // Throws std::runtime_error when the text cannot be encoded.
  static std::string Render(const std::string& text);
};

}  // namespace service
