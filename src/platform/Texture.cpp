#include "platform/Texture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>

namespace platform {
namespace {
// Generations of the renderers that are alive; copies made for one that is gone were freed
// with it.
std::vector<std::uint64_t>& LiveGenerations() {
  static std::vector<std::uint64_t> live;
  return live;
}
bool IsLive(std::uint64_t generation) {
  const auto& live = LiveGenerations();
  return std::find(live.begin(), live.end(), generation) != live.end();
}
std::uint64_t g_next_serial = 1;
}  // namespace

void SetRendererLive(std::uint64_t generation, bool live) {
  auto& all = LiveGenerations();
  all.erase(std::remove(all.begin(), all.end(), generation), all.end());
  if (live) all.push_back(generation);
}

Result<std::shared_ptr<Texture>> Texture::FromSurface(SDL_Surface* surface, std::string name) {
  if (!surface) return Result<std::shared_ptr<Texture>>::Fail(name + ": no pixels");
  if (surface->format->format != SDL_PIXELFORMAT_RGBA32) {
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(surface);
    if (!converted)
      return Result<std::shared_ptr<Texture>>::Fail(name + ": cannot convert pixels: " + SDL_GetError());
    surface = converted;
  }
  std::shared_ptr<Texture> t(new Texture());
  t->surface_ = surface;
  t->width_ = surface->w;
  t->height_ = surface->h;
  t->name_ = std::move(name);
  t->serial_ = g_next_serial++;
  return t;
}

Result<std::shared_ptr<Texture>> Texture::Decode(const std::string& bytes, std::string name) {
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* s = rw ? IMG_Load_RW(rw, 1) : nullptr;
  if (!s) return Result<std::shared_ptr<Texture>>::Fail(name + ": not a PNG or JPEG image (" + IMG_GetError() + ")");
  return FromSurface(s, std::move(name));
}

Result<std::shared_ptr<Texture>> Texture::Load(const std::string& path) {
  SDL_Surface* s = IMG_Load(path.c_str());
  if (!s) return Result<std::shared_ptr<Texture>>::Fail(path + ": cannot read image (" + IMG_GetError() + ")");
  return FromSurface(s, path);
}

std::shared_ptr<Texture> Texture::Solid(int width, int height, std::uint32_t rgba, std::string name) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return nullptr;
  SDL_FillRect(s, nullptr,
               SDL_MapRGBA(s->format, (rgba >> 24) & 0xff, (rgba >> 16) & 0xff, (rgba >> 8) & 0xff, rgba & 0xff));
  auto r = FromSurface(s, std::move(name));
  return r ? r.value() : nullptr;
}

Result<std::shared_ptr<Texture>> Texture::FromPixels(int width, int height, const std::uint8_t* rgba,
                                                    std::string name) {
  SDL_Surface* s = width > 0 && height > 0
                       ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32)
                       : nullptr;
  if (!s) return Result<std::shared_ptr<Texture>>::Fail(name + ": cannot make a " + std::to_string(width) + "x" +
                                                         std::to_string(height) + " texture");
  for (int y = 0; y < height; ++y)
    SDL_memcpy(static_cast<Uint8*>(s->pixels) + y * s->pitch, rgba + static_cast<size_t>(y) * width * 4,
               static_cast<size_t>(width) * 4);
  return FromSurface(s, std::move(name));
}

void Texture::SetPixel(int x, int y, Color c) {
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  auto byte = [](float v) { return static_cast<Uint8>(SDL_clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
  Uint8* p = static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
  p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b), p[3] = byte(c.a);
}

void Texture::Apply() {
  // Every renderer's copy holds the old pixels; each is made anew at its next draw.
  for (const Copy& c : copies_)
    if (c.texture && IsLive(c.generation)) SDL_DestroyTexture(c.texture);
  copies_.clear();
  serial_ = g_next_serial++;
}

Color Texture::GetPixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Color::Clear();
  const Uint8* p = static_cast<const Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

Texture::~Texture() {
  // A texture of a renderer that is gone was freed with it.
  for (const Copy& c : copies_)
    if (c.texture && IsLive(c.generation)) SDL_DestroyTexture(c.texture);
  if (surface_) SDL_FreeSurface(surface_);
}

SDL_Texture* Texture::RendererTexture(void* renderer, std::uint64_t generation) const {
  for (const Copy& c : copies_)
    if (c.generation == generation) return c.texture;
  // Copies of renderers that are gone are forgotten (their textures died with them).
  copies_.erase(std::remove_if(copies_.begin(), copies_.end(), [](const Copy& c) { return !IsLive(c.generation); }),
                copies_.end());
  SDL_Texture* t = SDL_CreateTextureFromSurface(static_cast<SDL_Renderer*>(renderer), surface_);
  if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  if (t && filter_ == Filter::Nearest) SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
  copies_.push_back({generation, t});
  return t;
}

}  // namespace platform
