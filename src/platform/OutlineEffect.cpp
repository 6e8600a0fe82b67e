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
constexpr size_t kBudgetBytes = 32u << 20;

std::uint32_t Bytes(Color c) {
  auto b = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return (b(c.r) << 24) | (b(c.g) << 16) | (b(c.b) << 8) | b(c.a);
}

size_t Mix(size_t h, std::uint64_t v) {
  return h ^ (std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

OutlineParameters OutlineParameters::From(const MaterialUse& use) {
  OutlineParameters p;
  if (auto c = use.FindColor("_StrokeColor")) p.strokeColor = *c;
  if (auto f = use.FindFloat("_StrokeWidth")) p.strokeWidth = *f;
  if (auto f = use.FindFloat("_StrokeShifts")) p.strokeShifts = static_cast<int>(std::lround(*f));
  if (auto f = use.FindFloat("_TexWidth")) p.texWidth = *f;
  if (auto f = use.FindFloat("_TexHeight")) p.texHeight = *f;
  return p;
}

std::shared_ptr<Texture> OutlineEffect::Stroke(const Texture& texture, Rect source, const OutlineParameters& p,
                                               Color tint) {
  SDL_Surface* from = texture.surface();
  if (!from) return nullptr;
  // The source rectangle within the texture; an empty one means the whole texture.
  int sx = static_cast<int>(std::lround(source.x)), sy = static_cast<int>(std::lround(source.y));
  int w = static_cast<int>(std::lround(source.width)), h = static_cast<int>(std::lround(source.height));
  if (w <= 0 || h <= 0) sx = 0, sy = 0, w = texture.width(), h = texture.height();
  sx = std::clamp(sx, 0, texture.width()), sy = std::clamp(sy, 0, texture.height());
  w = std::min(w, texture.width() - sx), h = std::min(h, texture.height() - sy);
  if (w <= 0 || h <= 0) return nullptr;

  // Alpha of the rectangle, one byte a texel, for the shifted samples.
  std::vector<std::uint8_t> alpha(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const Uint8* row = static_cast<const Uint8*>(from->pixels) + (sy + y) * from->pitch + sx * 4;
    for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = row[x * 4 + 3];
  }

  // The sample offsets: for each ring, directions spaced at most about a texel apart.
  float scale_x = p.texWidth > 0 ? texture.width() / p.texWidth : 1;
  float scale_y = p.texHeight > 0 ? texture.height() / p.texHeight : 1;
  std::vector<std::pair<int, int>> offsets;
  if (p.strokeWidth > 0 && p.strokeShifts > 0) {
    for (int k = 1; k <= p.strokeShifts; ++k) {
      float r = p.strokeWidth * k / p.strokeShifts;
      int directions = std::max(8, static_cast<int>(std::ceil(2 * 3.14159265f * r * std::max(scale_x, scale_y))));
      for (int d = 0; d < directions; ++d) {
        float angle = 2 * 3.14159265f * d / directions;
        std::pair<int, int> o{static_cast<int>(std::lround(std::cos(angle) * r * scale_x)),
                              static_cast<int>(std::lround(std::sin(angle) * r * scale_y))};
        if ((o.first || o.second) && std::find(offsets.begin(), offsets.end(), o) == offsets.end())
          offsets.push_back(o);
      }
    }
  }

  std::vector<std::uint8_t> out(static_cast<size_t>(w) * h * 4);
  Color sc = p.strokeColor;
  float stroke_a = std::clamp(sc.a, 0.0f, 1.0f);
  for (int y = 0; y < h; ++y) {
    const Uint8* row = static_cast<const Uint8*>(from->pixels) + (sy + y) * from->pitch + sx * 4;
    for (int x = 0; x < w; ++x) {
      float a = row[x * 4 + 3] / 255.0f;
      float cover = 0;
      if (a < 1) {
        std::uint8_t best = 0;
        for (auto [dx, dy] : offsets) {
          int qx = x + dx, qy = y + dy;
          if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
          best = std::max(best, alpha[static_cast<size_t>(qy) * w + qx]);
          if (best == 255) break;
        }
        cover = best / 255.0f * stroke_a;
      }
      // The sprite (tinted) over the stroke, straight alpha.
      float out_a = a + cover * (1 - a);
      std::uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      if (out_a <= 0) continue;
      float channels[3] = {row[x * 4] / 255.0f * tint.r, row[x * 4 + 1] / 255.0f * tint.g,
                           row[x * 4 + 2] / 255.0f * tint.b};
      float stroke[3] = {sc.r, sc.g, sc.b};
      for (int c = 0; c < 3; ++c) {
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
  OutlineParameters p = OutlineParameters::From(use);
  Color tint{color.r, color.g, color.b, 1};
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
    if (!stroked) return plain;
    ++made_;
    size_t bytes = static_cast<size_t>(stroked->width()) * stroked->height() * 4;
    bytes_ += bytes;
    it = images_.emplace(key, Image{std::move(stroked), bytes, frame}).first;
  }
  it->second.lastUsed = frame;
  const Texture* t = it->second.texture.get();
  return {t, {0, 0, static_cast<float>(t->width()), static_cast<float>(t->height())}, {1, 1, 1, color.a}};
}

void MaterialEffects::Evict(long long frame) {
  if (frame % 60 == 0)
    for (auto it = images_.begin(); it != images_.end();) {
      if (frame - it->second.lastUsed > kKeepFrames) {
        bytes_ -= it->second.bytes;
        it = images_.erase(it);
      } else {
        ++it;
      }
    }
  while (bytes_ > kBudgetBytes) {
    auto oldest = images_.end();
    for (auto it = images_.begin(); it != images_.end(); ++it)
      if (it->second.lastUsed < frame && (oldest == images_.end() || it->second.lastUsed < oldest->second.lastUsed))
        oldest = it;
    if (oldest == images_.end()) break;
    bytes_ -= oldest->second.bytes;
    images_.erase(oldest);
  }
}

}  // namespace platform
