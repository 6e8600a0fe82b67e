#pragma once
// LoginImage: the QR code the learner scans, as the service drew it. It stands in for the
// texture until the renderer turns the bytes into one; until an image is loaded it reports the
// 2x2 size of an empty texture. It also keeps the login URL the code stands for, so a
// text-only front end can draw the code itself.
//
// A phone camera three metres away needs hard edges and a light margin, so the code is redrawn
// for the screen rather than scaled as a picture would be.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {
class Texture;
}

class LoginImage {
 public:
  enum class Format { None, Png, Jpeg, Unknown };

  // Takes the bytes and reads the size from a PNG or JPEG header; other bytes keep 2x2.
  void LoadImage(std::vector<std::uint8_t> bytes);

  // The code redrawn for the screen: its modules read back from the picture, a white quiet
  // zone of four modules around them, every module the same whole number of pixels, the
  // largest that fits in `max_side`, drawn without smoothing. A picture whose modules cannot be
  // made out is shown as it came, still without smoothing.
  platform::Result<std::shared_ptr<platform::Texture>> CrispTexture(int max_side) const;

  int width = 2;
  int height = 2;
  Format format = Format::None;
  std::vector<std::uint8_t> bytes;
  std::string url;
};
