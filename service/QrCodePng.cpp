/*
 * Encodes text with libqrencode and writes the modules as an 8-bit grayscale PNG through libpng
 * into a string in memory. Pixel rows are computed just before they are written, so one row buffer
 * serves the whole image.
 */
#include "service/QrCodePng.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace service {

namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

}  // namespace

std::string QrCodePng::Render(const std::string& text) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> qr(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!qr) throw std::runtime_error("qr: cannot encode");

  // The quiet zone lies on both sides: a 21-module code gives 21 + 8 = 29 modules, so 290 pixels.
  const int modules = qr->width + 2 * kQuietModules;
  const int side = modules * kModulePixels;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("qr: png init");
  }
  std::vector<png_byte> row(side);
  // libpng reports errors by longjmp back to here. qr, out and row are built before it, so the
  // jump skips no destructor and the throw releases them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("qr: png write");
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) {
    // Pixel row 39 gives 3 - 4 = -1, still quiet zone; row 40 gives module 0.
    int my = y / kModulePixels - kQuietModules;
    for (int x = 0; x < side; ++x) {
      int mx = x / kModulePixels - kQuietModules;
      // Bit 0 of a libqrencode module is its colour, 1 for dark; the other bits must be masked
      // off.
      bool dark = my >= 0 && my < qr->width && mx >= 0 && mx < qr->width && (qr->data[my * qr->width + mx] & 1);
      row[x] = dark ? 0 : 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace service
