#pragma once
// RenderTarget: an offscreen picture that can be drawn into and read back, for work done once
// on pixels (copying a sprite out of its atlas, padding it) rather than every frame. The pixels
// live in memory on every renderer: a one-off copy does not need the screen's device, and a
// GPU read-back would stall the frame for the same result.
//
// One target is the active one; ReadPixels reads from it. Temporary targets are pooled by size,
// so a burst of one-off copies does not allocate a picture each.
//
// Rectangles on a target have their origin at the bottom-left (y up), like the screen.

#include <memory>

#include "platform/Math.h"
#include "platform/Texture.h"

struct SDL_Surface;

namespace platform {

class RenderTarget {
 public:
  RenderTarget(int width, int height);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  static std::shared_ptr<RenderTarget> GetTemporary(int width, int height);
  // Back to the pool; `target` is left empty. A target still active is made inactive.
  static void ReleaseTemporary(std::shared_ptr<RenderTarget>& target);
  static size_t pooledCount();

  static RenderTarget* active();
  static void SetActive(RenderTarget* target);

  // The whole texture, scaled to cover the target, replaces the target's pixels.
  static void Blit(const Texture& source, RenderTarget& target);
  // Copies `source` of the active target into `into`, its lower-left corner at (x, y) of the
  // texture (also counted from the bottom-left). Parts outside either are left out. False when
  // no target is active or `into` has no pixels. Call Apply on the texture to show the result.
  static bool ReadPixels(Rect source, Texture& into, int x, int y);

  int width() const { return width_; }
  int height() const { return height_; }
  // A pixel, origin bottom-left; clear outside.
  Color GetPixel(int x, int y) const;

 private:
  SDL_Surface* surface_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace platform
