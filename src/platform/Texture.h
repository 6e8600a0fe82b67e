#pragma once
// Texture: decoded pixels (RGBA) and their copy on each renderer. The renderer copy is made
// lazily on first draw, so a texture loaded before the window exists can still be drawn.
//
// A picture decoded from PNG or JPEG bytes keeps those bytes (small) and lets its decoded pixels
// go once every live renderer holds its own copy: otherwise every picture on screen would be held
// twice. The pixels are decoded again when something needs them (a new renderer, GetPixel,
// SetPixel, surface()). Pixels written in place (Solid, FromPixels, SetPixel) have no such
// source and are always kept.
//
// DecodeInBackground knows the picture's size at once (from its header) and decodes the pixels on
// a worker thread; they are handed over on the main thread once per frame, before input. Until
// then the texture draws nothing. A large picture (2 MiB decoded) begins its decode at its first
// draw. Whatever reads the pixels of a texture still decoding waits
// for them (or decodes them itself if no worker has begun), so no one sees half-made pixels.
//
// Every decode, at once or in the background, first reads the picture's size from its header
// and refuses a picture without one or larger than kMaxSide on a side: a few bytes of PNG can
// describe gigabytes of pixels, and the decoder would take them all.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Math.h"
#include "platform/Result.h"

struct SDL_Surface;
struct SDL_Texture;

namespace platform {

class Texture : public std::enable_shared_from_this<Texture> {
 public:
  // The largest picture decoded, on either side: 64 MiB of pixels.
  static constexpr int kMaxSide = 4096;
  struct PictureSize {
    int width = 0, height = 0;
    // What its decoded pixels take (RGBA).
    std::uint64_t bytes() const { return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4; }
  };
  // The size a PNG, JPEG or BMP header gives, without decoding anything; an error for bytes whose
  // header gives none and for a picture larger than kMaxSide.
  static Result<PictureSize> CheckPicture(const std::string& bytes);
  // Takes ownership of the surface (converted to RGBA32 when it is not already).
  static Result<std::shared_ptr<Texture>> FromSurface(SDL_Surface* surface, std::string name);
  // Decodes PNG, JPEG or BMP bytes now, once CheckPicture has passed them.
  static Result<std::shared_ptr<Texture>> Decode(const std::string& bytes, std::string name);
  // PNG or JPEG bytes decoded on a worker thread, as described above, once CheckPicture has passed
  // them. A call with no App running to hand the pixels over decodes now as Decode. `at_once`
  // begins the decode now whatever the picture's size (a picture wanted on screen very soon).
  static Result<std::shared_ptr<Texture>> DecodeInBackground(std::string bytes, std::string name,
                                                             bool at_once = false);
  // Textures whose pixels are still being decoded in the background (a tour waits for none
  // before taking a screenshot).
  static int PendingDecodes();
  // A picture file, read and decoded as Decode.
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
  // The decoded pixels, decoded (again) or waited for if need be; null only when the picture
  // cannot be decoded.
  SDL_Surface* surface() const;
  // The same, for writing in place: the pixels are kept from now on (they are no longer the
  // picture's). Call Apply after writing.
  SDL_Surface* mutableSurface();
  // The pixels if they are decoded and kept now, else null; never waits.
  SDL_Surface* keptSurface() const { return surface_; }
  // The pixels are still being decoded in the background: the texture draws nothing yet.
  bool pending() const { return job_ != nullptr; }
  // Main thread: waits, at most `limit_ms`, for a background decode to finish and takes its pixels
  // at once (not at the next frame's hand-over). Never decodes on this thread, so a decode no
  // worker has begun yet is waited for as well. True when the texture is no longer pending.
  bool AwaitDecode(int limit_ms) const;
  // A background decode no worker has begun waits for the texture's first draw instead (a
  // picture loaded for something not in view yet, like a grid's lower rows).
  void PostponeDecode() const;
  // The largest rectangle of fully opaque pixels found around the middle (none: w == 0). Drawn
  // over anything it hides it completely, which lets a renderer copy it instead of blending it
  // and skip whatever it hides. That of the pixels its renderer copies were made from.
  struct Box {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Box opaqueCore() const;
  // Unique for the life of the process: a key for copies made from these pixels that, unlike the
  // address, is never reused by a later texture.
  std::uint64_t serial() const { return serial_; }
  // A decoded pixel, origin top-left; clear outside the texture (and when the picture cannot be
  // decoded).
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

  // The renderer copy for the renderer of the given generation, made on demand; null while the
  // pixels are still being decoded. Each live renderer has its own copy (a benchmark draws the
  // same screen with two of them).
  SDL_Texture* RendererTexture(void* renderer, std::uint64_t generation) const;
  // Whether the renderer of that generation holds its copy already (drawing it copies nothing).
  bool HasRendererTexture(std::uint64_t generation) const;

  struct Job;

 private:
  friend struct Handover;
  Texture() = default;
  SDL_Surface* Pixels() const;
  void TakeFrom(Job& job) const;
  // Keeps freshly decoded pixels if they are the size the header gave; otherwise the picture stays
  // empty, with `error` logged.
  void Adopt(SDL_Surface* decoded, std::string error) const;
  void StartDecode() const;
  void DropPixelsIfCopied() const;
  mutable SDL_Surface* surface_ = nullptr;
  // The encoded picture the pixels can be decoded from again; none for pixels written in place.
  mutable std::shared_ptr<const std::string> encoded_;
  mutable std::shared_ptr<Job> job_;  // the background decode under way
  mutable bool copied_ = false;       // a renderer has drawn it
  mutable Box core_;
  mutable bool core_known_ = false;   // core_ is that of the pixels as they are now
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
