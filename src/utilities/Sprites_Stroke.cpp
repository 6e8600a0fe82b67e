/*
 * Start takes the node's sprite renderer or, failing that, its image, saves the sprite and
 * material found there and has MakePadded build the enlarged sprite. Refresh then puts that
 * sprite, the outline material and the stroke values on the node; enabling the component or
 * setting `_refresh` runs it again. `_sp_old` doubles as the sign that the node was changed: while
 * it is null, the enable, disable and destroy steps leave the node alone. Padded textures are
 * shared through a table of weak pointers keyed by their source.
 */
#include "utilities/Sprites_Stroke.h"

#include <map>
#include <tuple>

#include "platform/Log.h"
#include "platform/Node.h"
#include "platform/RenderTarget.h"
#include "platform/Texture.h"

namespace CommonShaders_1_0 {

using namespace platform;

namespace {
// Padded textures still in use, by what they were copied from (texture pixels, rectangle,
// margin): outlines of one sprite on many nodes share one copy and, for each set of properties,
// one stroked image, rather than a copy each.
using PaddedKey = std::tuple<std::uint64_t, int, int, int, int, int>;
// The table owns no texture: an entry expires with the last outside user of its texture, and
// MakePadded sweeps dead entries when it adds a new one.
std::map<PaddedKey, std::weak_ptr<Texture>>& PaddedTextures() {
  static std::map<PaddedKey, std::weak_ptr<Texture>> textures;
  return textures;
}
}  // namespace

// Sprites, saved materials and node references are left out of the list and so start null. A new
// setting must be added here by hand, or copied nodes lose it.
Sprites_Stroke::Sprites_Stroke(const Sprites_Stroke& other)
    : ComponentOf(other),
      _mat(other._mat),
      _margin(other._margin),
      _strokeColor(other._strokeColor),
      _strokeWidth(other._strokeWidth),
      _strokeShifts(other._strokeShifts),
      _refresh(other._refresh) {}

void Sprites_Stroke::Start() {
  if (auto* r = GetComponent<SpriteRenderer>()) {
    renderer_ = r;
    _sp_old = r->sprite;
    _mat_old = r->material;
    _mat_new = _mat;
  } else if (auto* i = GetComponent<Image>()) {
    image_ = i;
    _sp_old = i->sprite;
    _mat_old = i->material;
    // Refresh writes the stroke values into this material itself, so images sharing `_mat` would
    // all show the values of the last one refreshed.
    _mat_new = _mat ? std::make_shared<Material>(*_mat) : nullptr;
  } else {
    Log::Warning("Sprites_Stroke: " + node()->Path() + " has neither a sprite renderer nor an image; no outline");
    return;
  }
  if (!_mat) Log::Warning("Sprites_Stroke: " + node()->Path() + " has no outline material");
  if (_sp_old) _sp_new = MakePadded();
  if (!_sp_new) {
    if (!_sp_old) Log::Warning("Sprites_Stroke: " + node()->Path() + " shows no sprite; no outline");
    _sp_old = nullptr;  // nothing was changed, so nothing is switched or put back later
    _mat_old = _mat_new = nullptr;
    return;
  }
  Refresh();
}

std::shared_ptr<Sprite> Sprites_Stroke::MakePadded() const {
  const auto& texture = _sp_old->texture();
  if (!texture) return nullptr;
  Rect rect = _sp_old->rect();  // texture pixels, origin top-left
  // The margin counts on both sides: a 100 x 60 rectangle with margin 8 becomes 116 x 76. A
  // negative margin can bring a side to zero or below, which the next check refuses.
  int width = static_cast<int>(rect.width) + 2 * _margin, height = static_cast<int>(rect.height) + 2 * _margin;
  if (width <= 0 || height <= 0) {
    Log::Warning("Sprites_Stroke: " + node()->Path() + ": a margin of " + std::to_string(_margin) +
                 " leaves no sprite; no outline");
    return nullptr;
  }
  Vec2 pivot = _sp_old->pivotPixels();
  // The pivot moves by the margin and becomes a fraction of the new size. With the sizes above,
  // pivot (50, 30) gives 58/116 and 38/76, still the centre.
  Vec2 shifted{(pivot.x + _margin) / width, (pivot.y + _margin) / height};
  // Stroke colour, width and shifts are not in the key because they do not alter the copied
  // pixels.
  PaddedKey key{texture->serial(), static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
                static_cast<int>(rect.height), _margin};
  auto& known = PaddedTextures();
  std::shared_ptr<Texture> padded = known[key].lock();
  if (!padded) {
    padded = CopyPadded(*texture, rect, width, height);
    if (!padded) return nullptr;
    // The lookup above adds an empty entry when the key is new; the sweep clears it with the other
    // dead ones before the live texture is stored.
    std::erase_if(known, [](const auto& entry) { return entry.second.expired(); });
    known[key] = padded;
  }
  // The whole padded texture is the sprite, so the clear border is drawn too (and the stroke in it).
  return Sprite::Create(padded, {0, 0, static_cast<float>(width), static_cast<float>(height)}, shifted,
                        _sp_old->pixelsPerUnit(), padded->name());
}

std::shared_ptr<Texture> Sprites_Stroke::CopyPadded(const Texture& texture, Rect rect, int width, int height) const {
  // The target has the size of the whole texture, so the sprite's rectangle applies to it without
  // scaling.
  auto target = RenderTarget::GetTemporary(texture.width(), texture.height());
  RenderTarget::Blit(texture, *target);
  auto padded = Texture::Solid(width, height, 0x00000000, _sp_old->name() + " (padded)");
  if (!padded) {
    RenderTarget::ReleaseTemporary(target);
    return nullptr;
  }
  // The active target is global state, so the earlier one is remembered and put back before the
  // temporary is released.
  RenderTarget* previous = RenderTarget::active();
  RenderTarget::SetActive(target.get());
  // The target counts rows from the bottom, the sprite's rectangle from the top.
  Rect source{rect.x, target->height() - (rect.y + rect.height), rect.width, rect.height};
  bool read = RenderTarget::ReadPixels(source, *padded, _margin, _margin);
  RenderTarget::SetActive(previous);
  padded->Apply();
  RenderTarget::ReleaseTemporary(target);
  // Checked only after the clean-up, so a failed read also restores the active target and releases
  // the temporary.
  if (!read) {
    Log::Warning("Sprites_Stroke: " + node()->Path() + ": cannot read the sprite's pixels; no outline");
    return nullptr;
  }
  return padded;
}

// A template because Refresh passes a property block for renderers and the material itself for
// images.
template <class Target>
void Sprites_Stroke::SetProperties(Target& target) const {
  target.SetColor("_StrokeColor", _strokeColor);
  target.SetFloat("_StrokeWidth", _strokeWidth);
  target.SetFloat("_StrokeShifts", static_cast<float>(_strokeShifts));
  const auto& texture = _sp_new ? _sp_new->texture() : nullptr;
  target.SetFloat("_TexWidth", texture ? static_cast<float>(texture->width()) : 0.0f);
  target.SetFloat("_TexHeight", texture ? static_cast<float>(texture->height()) : 0.0f);
}

void Sprites_Stroke::Refresh() {
  if (!_sp_new) return;
  if (auto* r = renderer_.get()) {
    r->sprite = _sp_new;
    r->material = _mat_new;
    MaterialPropertyBlock block;
    // Starting from the renderer's current block keeps properties set elsewhere when the block is
    // written back.
    r->GetPropertyBlock(block);
    SetProperties(block);
    r->SetPropertyBlock(block);
  } else if (auto* i = image_.get()) {
    i->sprite = _sp_new;
    i->material = _mat_new;
    if (_mat_new) SetProperties(*_mat_new);
  }
}

// This also hands over the current stroke values, so a change made while disabled shows without
// `_refresh`.
void Sprites_Stroke::OnEnable() {
  if (_sp_old) Refresh();
}

void Sprites_Stroke::Update() {
  if (!_refresh) return;
  // Cleared on use, so each later change needs the flag set again.
  _refresh = false;
  Refresh();
}

void Sprites_Stroke::PutBackMaterial() {
  if (auto* r = renderer_.get()) r->material = _mat_old;
  else if (auto* i = image_.get()) i->material = _mat_old;
}

void Sprites_Stroke::OnDisable() {
  if (_sp_old) PutBackMaterial();
}

void Sprites_Stroke::OnDestroy() {
  if (!_sp_old) return;
  PutBackMaterial();
  if (auto* r = renderer_.get()) r->sprite = _sp_old;
  else if (auto* i = image_.get()) i->sprite = _sp_old;
}

}  // namespace CommonShaders_1_0
