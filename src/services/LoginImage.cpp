/*
 * Turns a login picture into a sharply drawn QR code. LoadImage keeps the bytes and reads format
 * and size from the header alone. CrispTexture later decodes those bytes, ReadModules samples the
 * picture into a grid of modules, and Bmp writes the grid as a new picture that goes through the
 * same decoder. When no grid can be recovered, the decoded picture itself is returned.
 */
#include "services/LoginImage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "platform/Texture.h"

namespace {

// The caller must make sure that at + count stays within b. The bytes 0x01 0x2C give 1 * 256 + 44
// = 300.
int BigEndian(const std::vector<std::uint8_t>& b, size_t at, int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | b[at + i];
  return v;
}

constexpr int kQuietModules = 4;

// A QR code's modules, row by row (true = dark).
struct ModuleGrid {
  int size = 0;
  std::vector<bool> dark;
};

bool Dark(const platform::Texture& t, int x, int y) {
  platform::Color c = t.GetPixel(x, y);
  // Transparent counts as the light background.
  return c.a > 0.5f && (c.r + c.g + c.b) / 3 < 0.5f;
}

// Reads the modules back: the dark area's top-left corner is the corner of a finder pattern,
// whose top edge is 7 modules wide.
std::optional<ModuleGrid> ReadModules(const platform::Texture& t) {
  // The box starts inverted, so max_x still at -1 after the scan means that no dark pixel was
  // found.
  int min_x = t.width(), min_y = t.height(), max_x = -1, max_y = -1;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      if (Dark(t, x, y)) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
  if (max_x < 0) return std::nullopt;
  int run = 0;
  while (min_x + run <= max_x && Dark(t, min_x + run, min_y)) ++run;
  // A run of 35 pixels gives 5 pixels per module, and a dark area 145 pixels wide is then 29
  // modules. The value may be fractional, since the picture need not use whole pixels per module.
  const double module = run / 7.0;
  if (module < 1) return std::nullopt;
  const int size = static_cast<int>(std::lround((max_x - min_x + 1) / module));
  const int height = static_cast<int>(std::lround((max_y - min_y + 1) / module));
  // Sizes 21, 25, … 177; a square.
  if (size != height || size < 21 || size > 177 || (size - 17) % 4 != 0) return std::nullopt;
  ModuleGrid grid;
  grid.size = size;
  grid.dark.resize(static_cast<size_t>(size) * size);
  // Each module is judged by the pixel at its centre, away from blurred edges. With 5-pixel
  // modules, column 2 is read at min_x + 12.
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col)
      grid.dark[static_cast<size_t>(row) * size + col] =
          Dark(t, min_x + static_cast<int>((col + 0.5) * module), min_y + static_cast<int>((row + 0.5) * module));
  return grid;
}

// An uncompressed 24-bit BMP, the simplest form the image decoder takes.
std::string Bmp(int side, const std::function<bool(int, int)>& dark) {
  // BMP rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and are stored as 12.
  const int row_bytes = (side * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(row_bytes) * side;
  std::string out;
  auto u16 = [&](std::uint32_t v) { out += static_cast<char>(v & 0xff); out += static_cast<char>((v >> 8) & 0xff); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff); u16(v >> 16); };
  out += "BM";
  u32(size); u32(0); u32(54);
  // The positive height tells the decoder that rows run from the bottom up, as the loop below
  // writes them.
  u32(40); u32(static_cast<std::uint32_t>(side)); u32(static_cast<std::uint32_t>(side)); u16(1); u16(24);
  u32(0); u32(static_cast<std::uint32_t>(row_bytes) * side); u32(2835); u32(2835); u32(0); u32(0);
  for (int y = side - 1; y >= 0; --y) {  // bottom row first
    std::string row(static_cast<size_t>(row_bytes), '\0');
    for (int x = 0; x < side; ++x) {
      char v = dark(x, y) ? '\0' : static_cast<char>(0xff);
      row[static_cast<size_t>(x) * 3] = row[static_cast<size_t>(x) * 3 + 1] = row[static_cast<size_t>(x) * 3 + 2] = v;
    }
    out += row;
  }
  return out;
}

}  // namespace

platform::Result<std::shared_ptr<platform::Texture>> LoginImage::CrispTexture(int max_side) const {
  using R = platform::Result<std::shared_ptr<platform::Texture>>;
  auto picture = platform::Texture::Decode(std::string(bytes.begin(), bytes.end()), "login-qr");
  if (!picture) return picture;
  auto grid = ReadModules(*picture.value());
  if (!grid) {
    picture.value()->SetFilter(platform::Texture::Filter::Nearest);
    return picture;
  }
  const int modules = grid->size + 2 * kQuietModules;
  // A 29-module code is 37 modules wide with its margins, so a max_side of 400 gives scale 10 and
  // a 370-pixel picture. The scale never drops below 1, so a max_side smaller than the module
  // count is exceeded.
  const int scale = std::max(1, max_side / modules);
  auto drawn = platform::Texture::Decode(Bmp(modules * scale, [&](int x, int y) {
    // The division comes before the margin is subtracted: dividing a negative offset would round
    // toward 0 and draw margin pixels as part of module 0.
    int col = x / scale - kQuietModules, row = y / scale - kQuietModules;
    return col >= 0 && row >= 0 && col < grid->size && row < grid->size &&
           grid->dark[static_cast<size_t>(row) * grid->size + col];
  }), "login-qr");
  if (!drawn) return R::Fail(drawn.error());
  drawn.value()->SetFilter(platform::Texture::Filter::Nearest);
  return drawn;
}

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
    // The walk stops, leaving the size as it was, when the segments run out or one does not start
    // with 0xFF. The bound keeps the reads up to i + 8 inside the buffer.
    while (i + 9 < bytes.size() && bytes[i] == 0xFF) {
      std::uint8_t marker = bytes[i + 1];
      int length = BigEndian(bytes, i + 2, 2);
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        height = BigEndian(bytes, i + 5, 2);
        width = BigEndian(bytes, i + 7, 2);
        return;
      }
      // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 is
      // followed by one at 20.
      i += 2 + static_cast<size_t>(length);
    }
    return;
  }
  format = Format::Unknown;
}
