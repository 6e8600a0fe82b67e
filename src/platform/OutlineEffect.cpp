/*
 * Draws a stroke around the opaque parts of a texture and caches the result. Apply leaves other
 * shaders' draws alone; for the outline shader it builds a key from the texture, source rectangle,
 * colours and stroke settings, and calls Stroke only when no image is stored under that key. It
 * returns the stored image in place of the texture, with the tint already baked in. Evict takes
 * the same frame counter and drops images by age and by total size, so images drawn in the current
 * frame survive it.
 */
#include "platform/OutlineEffect.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/Log.h"

namespace platform {
namespace {

// Images not drawn for this many frames go; beyond the budget, the oldest not drawn this frame.
constexpr long long kKeepFrames = 120;
// An image counts as width * height * 4 bytes, so eight of 1024 by 1024 just fit.
constexpr size_t kBudgetBytes = 32u << 20;

// Packs red into the top byte and alpha into the lowest: (1, 0.5, 0, 1) becomes 0xFF8000FF.
// Without the clamp, a channel above 1 would spill into its neighbour.
std::uint32_t Bytes(Color c) {
  auto b = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return (b(c.r) << 24) | (b(c.g) << 16) | (b(c.b) << 8) | b(c.a);
}

size_t Mix(size_t h, std::uint64_t v) {
  return h ^ (std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// Copies the bits, because reading a float through an integer pointer is undefined behaviour.
std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

// A property the material does not set keeps the default from OutlineParameters. The ring count
// arrives as a float and is rounded, so 2.6 means 3 rings.
OutlineParameters OutlineParameters::From(const MaterialUse& use) {
  OutlineParameters p;
  if (auto c = use.FindColor("_StrokeColor")) p.strokeColor = *c;
  if (auto f = use.FindFloat("_StrokeWidth")) p.strokeWidth = *f;
  if (auto f = use.FindFloat("_StrokeShifts")) p.strokeShifts = static_cast<int>(std::lround(*f));
  if (auto f = use.FindFloat("_TexWidth")) p.texWidth = *f;
  if (auto f = use.FindFloat("_TexHeight")) p.texHeight = *f;
  return p;
}

// The result is as large as the source rectangle, so the stroke shows only on clear or partly
// clear texels inside it. The tint colours the sprite but not the stroke, and its alpha is not
// used here.
std::shared_ptr<Texture> OutlineEffect::Stroke(const Texture& texture, Rect source, const OutlineParameters& p,
                                               Color tint) {
  SDL_Surface* from = texture.surface();
  if (!from) return nullptr;
  // The source rectangle within the texture; an empty one means the whole texture.
  int sx = static_cast<int>(std::lround(source.x)), sy = static_cast<int>(std::lround(source.y));
  int w = static_cast<int>(std::lround(source.width)), h = static_cast<int>(std::lround(source.height));
  if (w <= 0 || h <= 0) sx = 0, sy = 0, w = texture.width(), h = texture.height();
  sx = std::clamp(sx, 0, texture.width()), sy = std::clamp(sy, 0, texture.height());
  // Cuts off what lies past the texture's edge: in a texture 64 wide, x 60 with width 10 leaves 4.
  w = std::min(w, texture.width() - sx), h = std::min(h, texture.height() - sy);
  if (w <= 0 || h <= 0) return nullptr;

  // Alpha of the rectangle, one byte a texel, for the shifted samples.
  std::vector<std::uint8_t> alpha(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Steps by pitch because rows may be padded. The surface must hold four bytes a texel, in the
    // order red, green, blue, alpha.
    const Uint8* row = static_cast<const Uint8*>(from->pixels) + (sy + y) * from->pitch + sx * 4;
    for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = row[x * 4 + 3];
  }

  // The sample offsets: for each ring, directions spaced at most about a texel apart. Offsets
  // off the texel grid are sampled between texels, so a round stroke has smooth edges.
  float scale_x = p.texWidth > 0 ? texture.width() / p.texWidth : 1;
  // Each axis has its own scale from stroke units to texels. A texture 256 high with texHeight 128
  // gives 2, so a stroke of 3 reaches 6 texels vertically.
  float scale_y = p.texHeight > 0 ? texture.height() / p.texHeight : 1;
  std::vector<Vec2> offsets;
  if (p.strokeWidth > 0 && p.strokeShifts > 0) {
    for (int k = 1; k <= p.strokeShifts; ++k) {
      // Rings at equal steps out to the full width: width 4 with 2 shifts gives radii 2 and 4. The
      // inner rings keep thin shapes from leaving a gap between themselves and the outer ring.
      float r = p.strokeWidth * k / p.strokeShifts;
      // A multiple of four, so the stroke reaches its full width along both axes.
      int around = std::max(8, static_cast<int>(std::ceil(2 * 3.14159265f * r * std::max(scale_x, scale_y))));
      // Rounds up to a multiple of four: radius 4 at scale 1 needs 26 directions and gets 28.
      int directions = (around + 3) / 4 * 4;
      for (int d = 0; d < directions; ++d) {
        float angle = 2 * 3.14159265f * d / directions;
        // Snapped to a hundredth of a texel, so the axis directions land on texels exactly.
        Vec2 o{std::round(std::cos(angle) * r * scale_x * 100) / 100, std::round(std::sin(angle) * r * scale_y * 100) / 100};
        if (o.x != 0 || o.y != 0) offsets.push_back(o);
      }
    }
  }
  // Reads as clear outside the rectangle, so neighbouring images in the same texture do not add to
  // the stroke.
  auto alpha_at = [&](int x, int y) -> float {
    return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : alpha[static_cast<size_t>(y) * w + x];
  };
  auto sample = [&](float x, float y) {
    // Blends the four texels around the point: x = 2.25 takes 75% of column 2 and 25% of column 3.
    // floor is needed for negative positions, where a cast would round towards zero.
    float fx = std::floor(x), fy = std::floor(y), tx = x - fx, ty = y - fy;
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float top = alpha_at(ix, iy) * (1 - tx) + alpha_at(ix + 1, iy) * tx;
    float bottom = alpha_at(ix, iy + 1) * (1 - tx) + alpha_at(ix + 1, iy + 1) * tx;
    return top * (1 - ty) + bottom * ty;
  };

  // Texels with nothing opaque within the stroke's reach are skipped: a count of the non-clear
  // texels in any box, from running sums.
  float reach = 0;
  for (Vec2 o : offsets) reach = std::max({reach, std::fabs(o.x), std::fabs(o.y)});
  // One texel more than the reach, because sample also reads the next column and row.
  int box = static_cast<int>(std::ceil(reach)) + 1;
  // Each entry counts the non-clear texels above and to the left of it. The extra row and column
  // of zeros spare boxes at the edge a special case.
  std::vector<int> sums(static_cast<size_t>(w + 1) * (h + 1), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      sums[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = (alpha[static_cast<size_t>(y) * w + x] != 0) +
                                                          sums[static_cast<size_t>(y) * (w + 1) + x + 1] +
                                                          sums[static_cast<size_t>(y + 1) * (w + 1) + x] -
                                                          sums[static_cast<size_t>(y) * (w + 1) + x];
  auto any_near = [&](int x, int y) {
    int x0 = std::max(0, x - box), y0 = std::max(0, y - box), x1 = std::min(w, x + box + 1), y1 = std::min(h, y + box + 1);
    auto at = [&](int xx, int yy) { return sums[static_cast<size_t>(yy) * (w + 1) + xx]; };
    // The count inside the box: everything up to the far corner, less the strips to the left and
    // above, plus the corner that was subtracted twice. x1 and y1 are exclusive.
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) > 0;
  };

  // Starts as all zeros, so texels skipped below stay fully transparent.
  std::vector<std::uint8_t> out(static_cast<size_t>(w) * h * 4);
  Color sc = p.strokeColor;
  float stroke_a = std::clamp(sc.a, 0.0f, 1.0f);
  for (int y = 0; y < h; ++y) {
    const Uint8* row = static_cast<const Uint8*>(from->pixels) + (sy + y) * from->pitch + sx * 4;
    for (int x = 0; x < w; ++x) {
      float a = row[x * 4 + 3] / 255.0f;
      float cover = 0;
      // A fully opaque texel hides any stroke behind it, so the sampling is skipped there.
      if (a < 1 && !offsets.empty() && any_near(x, y)) {
        float best = 0;
        for (Vec2 o : offsets) {
          // Takes the strongest sample and not a sum, so overlapping rings do not build up; 255
          // cannot be beaten and ends the search.
          best = std::max(best, sample(x + o.x, y + o.y));
          if (best >= 255) break;
        }
        cover = best / 255.0f * stroke_a;
      }
      // The sprite (tinted) over the stroke, straight alpha.
      float out_a = a + cover * (1 - a);
      std::uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      // Also keeps the division by out_a below from dividing by zero.
      if (out_a <= 0) continue;
      float channels[3] = {row[x * 4] / 255.0f * tint.r, row[x * 4 + 1] / 255.0f * tint.g,
                           row[x * 4 + 2] / 255.0f * tint.b};
      float stroke[3] = {sc.r, sc.g, sc.b};
      for (int c = 0; c < 3; ++c) {
        // Weights each colour by what shows of it. A white texel with alpha 0.5 over a full black
        // stroke has out_a 1 and gives (1 * 0.5 + 0 * 1 * 0.5) / 1 = 0.5.
        float v = (channels[c] * a + stroke[c] * cover * (1 - a)) / out_a;
        o[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
      }
      o[3] = static_cast<std::uint8_t>(std::lround(out_a * 255));
    }
  }
  auto made = Texture::FromPixels(w, h, out.data(), texture.name() + " (outlined)");
  if (!made) {
    Log::Warning("OutlineEffect: " + made.error());
    return nullptr;
  }
  return made.value();
}

size_t MaterialEffects::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<std::uint64_t>{}(k.serial);
  for (std::uint64_t v : {std::uint64_t(k.sx), std::uint64_t(k.sy), std::uint64_t(k.sw), std::uint64_t(k.sh),
                          std::uint64_t(k.stroke), std::uint64_t(k.tint), std::uint64_t(FloatBits(k.width)),
                          std::uint64_t(FloatBits(k.texWidth)), std::uint64_t(FloatBits(k.texHeight)),
                          std::uint64_t(k.shifts)})
    h = Mix(h, v);
  return h;
}

MaterialEffects::Drawn MaterialEffects::Apply(const Texture* texture, Rect source, Color color, const MaterialUse& use,
                                              long long frame) {
  Drawn plain{texture, source, color};
  if (!texture || !use.material || use.material->shader() != Material::kOutlineShader) return plain;
  // Still decoding: drawn (as nothing) plain, stroked once its pixels are there.
  if (texture->pending()) return plain;
  OutlineParameters p = OutlineParameters::From(use);
  // Alpha is left out of the key and handed back with the result, so fading a sprite reuses one
  // image instead of making one per step.
  Color tint{color.r, color.g, color.b, 1};
  // The rectangle is rounded the same way as in Stroke, so sources that select the same texels
  // share an image.
  Key key{texture->serial(),
          static_cast<int>(std::lround(source.x)),
          static_cast<int>(std::lround(source.y)),
          static_cast<int>(std::lround(source.width)),
          static_cast<int>(std::lround(source.height)),
          Bytes(p.strokeColor),
          Bytes(tint),
          p.strokeWidth,
          p.texWidth,
          p.texHeight,
          p.strokeShifts};
  auto it = images_.find(key);
  if (it == images_.end()) {
    auto stroked = OutlineEffect::Stroke(*texture, source, p, tint);
    // Nothing is stored on failure: this draw falls back to the plain texture and the next one
    // tries again.
    if (!stroked) return plain;
    ++made_;
    size_t bytes = static_cast<size_t>(stroked->width()) * stroked->height() * 4;
    bytes_ += bytes;
    it = images_.emplace(key, Image{std::move(stroked), bytes, frame}).first;
  }
  it->second.lastUsed = frame;
  const Texture* t = it->second.texture.get();
  // The source is now the whole new image. The colour is white because the tint is baked in, and
  // using it again would darken the sprite twice. The cache keeps ownership, so the pointer lasts
  // until Evict drops the image.
  return {t, {0, 0, static_cast<float>(t->width()), static_cast<float>(t->height())}, {1, 1, 1, color.a}};
}

void MaterialEffects::Evict(long long frame) {
  // The age sweep runs on every 60th frame, so an unused image goes between 121 and 180 frames
  // after its last draw if this is called each frame.
  if (frame % 60 == 0)
    for (auto it = images_.begin(); it != images_.end();) {
      if (frame - it->second.lastUsed > kKeepFrames) {
        bytes_ -= it->second.bytes;
        it = images_.erase(it);
      } else {
        ++it;
      }
    }
  // The budget is checked on each call, and images go one at a time, longest unused first.
  while (bytes_ > kBudgetBytes) {
    auto oldest = images_.end();
    for (auto it = images_.begin(); it != images_.end(); ++it)
      if (it->second.lastUsed < frame && (oldest == images_.end() || it->second.lastUsed < oldest->second.lastUsed))
        oldest = it;
    // What is left was drawn this frame and may still be in use, so the cache stays over budget
    // for now.
    if (oldest == images_.end()) break;
    bytes_ -= oldest->second.bytes;
    images_.erase(oldest);
  }
}

}  // namespace platform
