/*
 * Keeps offscreen pictures as 32-bit SDL surfaces in memory. Blit fills a target from a texture,
 * SetActive selects it, and ReadPixels copies from the selected target into another texture.
 * GetTemporary and ReleaseTemporary recycle targets through a small pool. The active pointer and
 * the pool are shared by the whole process and have no lock.
 */
#include "platform/RenderTarget.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Log.h"

namespace platform {
namespace {
// Not an owner: the destructor and ReleaseTemporary clear it so that it does not outlive its
// target.
RenderTarget* g_active = nullptr;
// Pooled temporaries; a few are enough for copies made one after another.
std::vector<std::shared_ptr<RenderTarget>>& Pool() {
  static std::vector<std::shared_ptr<RenderTarget>> pool;
  return pool;
}
constexpr size_t kPoolKeep = 4;
}  // namespace

// A size of zero or less, or a failed allocation, leaves a target without a surface and with size
// 0 x 0, which the other methods check for.
RenderTarget::RenderTarget(int width, int height) : width_(std::max(0, width)), height_(std::max(0, height)) {
  if (width_ > 0 && height_ > 0)
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface_) {
    Log::Warning("RenderTarget: cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " target");
    width_ = height_ = 0;
  } else {
    SDL_FillRect(surface_, nullptr, 0);
  }
}

RenderTarget::~RenderTarget() {
  if (g_active == this) g_active = nullptr;
  if (surface_) SDL_FreeSurface(surface_);
}

std::shared_ptr<RenderTarget> RenderTarget::GetTemporary(int width, int height) {
  auto& pool = Pool();
  for (auto it = pool.begin(); it != pool.end(); ++it)
    if ((*it)->width_ == width && (*it)->height_ == height) {
      auto t = *it;
      pool.erase(it);
      // A pooled picture still holds its last user's pixels; clearing makes it match a new one,
      // fully transparent.
      SDL_FillRect(t->surface_, nullptr, 0);
      return t;
    }
  return std::make_shared<RenderTarget>(width, height);
}

void RenderTarget::ReleaseTemporary(std::shared_ptr<RenderTarget>& target) {
  if (!target) return;
  if (g_active == target.get()) g_active = nullptr;
  auto& pool = Pool();
  // Pooled only when the caller held the last reference; otherwise another holder could draw into
  // a picture later given to someone else.
  if (target->surface_ && target.use_count() == 1) {
    pool.push_back(std::move(target));
    // The oldest goes first: a fifth picture in the pool pushes out the one at the front.
    if (pool.size() > kPoolKeep) pool.erase(pool.begin());
  }
  target.reset();
}

size_t RenderTarget::pooledCount() { return Pool().size(); }

RenderTarget* RenderTarget::active() { return g_active; }
void RenderTarget::SetActive(RenderTarget* target) { g_active = target; }

void RenderTarget::Blit(const Texture& source, RenderTarget& target) {
  if (!target.surface_ || !source.surface()) return;
  SDL_Surface* from = source.surface();
  // A plain copy, not a blend: the target takes the texture's pixels, alpha included.
  SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
  // The blend mode lives on the texture's own surface, so it is saved here and put back after the
  // copy for its other uses.
  SDL_GetSurfaceBlendMode(from, &mode);
  SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
  int rc = from->w == target.width_ && from->h == target.height_
               ? SDL_BlitSurface(from, nullptr, target.surface_, nullptr)
               : SDL_BlitScaled(from, nullptr, target.surface_, nullptr);
  SDL_SetSurfaceBlendMode(from, mode);
  if (rc != 0) Log::Warning(std::string("RenderTarget: cannot copy ") + source.name() + ": " + SDL_GetError());
}

bool RenderTarget::ReadPixels(Rect source, Texture& into, int x, int y) {
  RenderTarget* from = g_active;
  SDL_Surface* dst = into.mutableSurface();
  if (!from || !from->surface_ || !dst) return false;
  int sx = static_cast<int>(std::lround(source.x)), sy = static_cast<int>(std::lround(source.y));
  int w = static_cast<int>(source.width), h = static_cast<int>(source.height);
  for (int row = 0; row < h; ++row) {
    // Row `row` counted from the bottom of both rectangles.
    int src_y = from->height_ - 1 - (sy + row), dst_y = into.height() - 1 - (y + row);
    // Each row and column is checked by itself, so a rectangle partly outside either picture still
    // copies the part they share.
    if (src_y < 0 || src_y >= from->height_ || dst_y < 0 || dst_y >= into.height()) continue;
    for (int col = 0; col < w; ++col) {
      int src_x = sx + col, dst_x = x + col;
      if (src_x < 0 || src_x >= from->width_ || dst_x < 0 || dst_x >= into.width()) continue;
      const Uint8* s = static_cast<const Uint8*>(from->surface_->pixels) + src_y * from->surface_->pitch + src_x * 4;
      Uint8* d = static_cast<Uint8*>(dst->pixels) + dst_y * dst->pitch + dst_x * 4;
      // Raw bytes are copied, alpha included, with no blending or conversion, so this relies on
      // both surfaces using four bytes per pixel in the same order.
      SDL_memcpy(d, s, 4);
    }
  }
  return true;
}

Color RenderTarget::GetPixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Color::Clear();
  // Surface rows run top to bottom, so y is flipped: in a target 10 high, y = 0 reads row 9.
  // RGBA32 stores red, green, blue, alpha in that byte order on any machine.
  const Uint8* p = static_cast<const Uint8*>(surface_->pixels) + (height_ - 1 - y) * surface_->pitch + x * 4;
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

}  // namespace platform
