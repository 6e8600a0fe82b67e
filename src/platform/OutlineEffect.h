#pragma once
// OutlineEffect: the outline material's shader. It draws a sprite with a stroke of
// "_StrokeColor" around its opaque pixels: a pixel's stroke coverage is the largest alpha among
// samples of the sprite shifted "_StrokeWidth" texels outward, taken on "_StrokeShifts" rings
// (at width * k / shifts, k = 1..shifts, so a wide stroke is solid, not a ring), each ring
// sampled in enough directions to leave no gap. The sprite is laid over the stroke. Widths are
// texels of a texture "_TexWidth" x "_TexHeight" wide, scaled to the texture actually drawn.
//
// The stroke lies inside the drawn rectangle: a sprite needs a transparent border at least as
// wide as the stroke for it to show all round (Sprites_Stroke makes that padded copy).
//
// Renderers do not run shaders per pixel, so the effect prepares the stroked image once per
// texture, rectangle and set of properties and the renderer draws that image as a plain sprite:
// on the software renderer through its prepared copies, on a GPU directly. An outlined sprite
// then costs a cache look-up more than a plain one.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/Material.h"
#include "platform/Math.h"
#include "platform/Texture.h"

namespace platform {

struct OutlineParameters {
  Color strokeColor{1, 1, 0, 1};
  float strokeWidth = 2;
  int strokeShifts = 3;
  float texWidth = 0, texHeight = 0;  // 0: the drawn texture's own size

  // The parameters a material use hands the shader, unset ones at their defaults.
  static OutlineParameters From(const MaterialUse& use);
};

class OutlineEffect {
 public:
  // The stroked image of `source` (texture pixels, origin top-left) of `texture`, with the
  // sprite's colours multiplied by `tint` (its alpha is left to the draw). Null when the
  // texture has no pixels.
  static std::shared_ptr<Texture> Stroke(const Texture& texture, Rect source, const OutlineParameters& p,
                                         Color tint = Color::White());
};

// What the renderer keeps of the material effects: stroked images by their inputs, dropped when
// not drawn for a while.
class MaterialEffects {
 public:
  struct Drawn {
    const Texture* texture;
    Rect source;
    Color color;
  };
  // What to draw for `texture`/`source`/`color` under `use`: the stroked image for the outline
  // shader, the input itself for any other.
  Drawn Apply(const Texture* texture, Rect source, Color color, const MaterialUse& use, long long frame);
  // Drops images not drawn in the last frames.
  void Evict(long long frame);
  size_t count() const { return images_.size(); }
  // Stroked images made so far (a repeat draw makes none).
  size_t made() const { return made_; }

 private:
  struct Key {
    std::uint64_t serial;
    int sx, sy, sw, sh;
    std::uint32_t stroke, tint;  // RGBA bytes; the tint's alpha is not part of it
    float width, texWidth, texHeight;
    int shifts;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Image {
    std::shared_ptr<Texture> texture;
    size_t bytes;
    long long lastUsed;
  };
  std::unordered_map<Key, Image, KeyHash> images_;
  size_t bytes_ = 0;
  size_t made_ = 0;
};

}  // namespace platform
