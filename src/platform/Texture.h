#pragma once
// Texture: decoded pixels (RGBA) and their copy on the renderer. The pixels are kept so that a
// texture loaded before the window exists, or after the renderer was recreated, can still be
// drawn: the renderer copy is made lazily on first draw.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Math.h"
#include "platform/Result.h"

struct SDL_Surface;
struct SDL_Texture;

namespace platform {

class Texture {
 public:
  // Takes ownership of the surface (converted to RGBA32 when it is not already).
  static Result<std::shared_ptr<Texture>> FromSurface(SDL_Surface* surface, std::string name);
  // Decodes PNG or JPEG bytes.
  static Result<std::shared_ptr<Texture>> Decode(const std::string& bytes, std::string name);
  static Result<std::shared_ptr<Texture>> Load(const std::string& path);
  // A plain texture of one colour (tests, placeholders); 0 gives fully transparent black.
  static std::shared_ptr<Texture> Solid(int width, int height, std::uint32_t rgba, std::string name);
  // A texture from RGBA bytes, rows top to bottom (width * height * 4 of them).
  static Result<std::shared_ptr<Texture>> FromPixels(int width, int height, const std::uint8_t* rgba, std::string name);

  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& name() const { return name_; }
  SDL_Surface* surface() const { return surface_; }
  // Unique for the life of the process: a key for copies made from these pixels that, unlike the
  // address, is never reused by a later texture.
  std::uint64_t serial() const { return serial_; }
  // A decoded pixel, origin top-left; clear outside the texture.
  Color GetPixel(int x, int y) const;
  // Changes a decoded pixel (origin top-left); seen on screen after Apply.
  void SetPixel(int x, int y, Color color);
  // Pixels written since the last draw reach the screen: the renderer copy is made anew, and
  // the serial changes so nothing made from the old pixels is taken for the new ones.
  void Apply();

  // How the renderer scales it: smoothly (pictures) or by repeating pixels (a QR code, whose
  // edges must stay sharp for a camera). Set before the first draw.
  enum class Filter { Smooth, Nearest };
  void SetFilter(Filter filter) { filter_ = filter; }
  Filter filter() const { return filter_; }

  // The renderer copy for the renderer of the given generation, made on demand. Each live
  // renderer has its own copy (a benchmark draws the same screen with two of them).
  SDL_Texture* RendererTexture(void* renderer, std::uint64_t generation) const;

 private:
  Texture() = default;
  SDL_Surface* surface_ = nullptr;
  int width_ = 0, height_ = 0;
  std::string name_;
  std::uint64_t serial_ = 0;
  Filter filter_ = Filter::Smooth;
  struct Copy {
    std::uint64_t generation;
    SDL_Texture* texture;
  };
  mutable std::vector<Copy> copies_;
};

}  // namespace platform
