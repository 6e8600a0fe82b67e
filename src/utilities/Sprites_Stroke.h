#pragma once
// CommonShaders_1_0::Sprites_Stroke: draws a coloured outline around the opaque pixels of the
// node's sprite, on a sprite renderer or a UI image. An outline needs room outside the opaque
// area, so at start the sprite is copied once into a padded sprite with a clear border of
// `_margin` texels (its pivot shifted so that it stays anchored where it was); the node then
// shows that copy with the outline material, handed the stroke's colour, width and shift count
// and the padded texture's size.
//
// Outlines of one sprite share the padded texture. Sprite renderers share `_mat` and carry their
// own values in a property block, so one material serves outlines of many colours; UI images take no property blocks and get a copy of `_mat`
// each. Enabling and disabling only switch materials (disabled, the padded copy stays and is
// drawn plain); destroying the component puts back the sprite and material the node had.
// Changes to the colour, width or shifts take effect when `_refresh` is set. A sprite changed on
// the node after the start is not picked up. On a node with neither a sprite renderer nor an
// image, or with no sprite, the component logs a warning and leaves the node alone.

#include <boost/describe.hpp>
#include <memory>

#include "platform/Component.h"
#include "platform/Image.h"
#include "platform/Material.h"
#include "platform/Sprite.h"
#include "platform/SpriteRenderer.h"

namespace CommonShaders_1_0 {

class Sprites_Stroke : public platform::ComponentOf<Sprites_Stroke> {
 public:
  std::shared_ptr<platform::Material> _mat;
  int _margin = 8;
  platform::Color _strokeColor{1, 1, 0, 1};
  float _strokeWidth = 2;
  int _strokeShifts = 3;
  bool _refresh = false;
  std::shared_ptr<platform::Sprite> _sp_old;
  std::shared_ptr<platform::Sprite> _sp_new;
  std::shared_ptr<platform::Material> _mat_old;
  std::shared_ptr<platform::Material> _mat_new;

  Sprites_Stroke() = default;
  // A copy (a node instantiated from an outlined one) takes the settings only: it makes its own
  // padded copy of what its node shows when it starts, and never touches the original's node.
  Sprites_Stroke(const Sprites_Stroke& other);

  std::string TypeName() const override { return "Sprites_Stroke"; }
  // Hands the material the five properties again (and shows the padded sprite with it).
  void Refresh();

  BOOST_DESCRIBE_CLASS(Sprites_Stroke, (), (_mat, _margin, _strokeColor, _strokeWidth, _strokeShifts, _refresh, _sp_old, _sp_new, _mat_old, _mat_new),
                       (), ())

 protected:
  void Start() override;
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // The padded copy of `_sp_old`; null when it cannot be made.
  std::shared_ptr<platform::Sprite> MakePadded() const;
  // Copies `rect` of `texture` into a new clear texture of width x height at (`_margin`, `_margin`).
  std::shared_ptr<platform::Texture> CopyPadded(const platform::Texture& texture, platform::Rect rect, int width,
                                                int height) const;
  template <class Target>
  void SetProperties(Target& target) const;
  void PutBackMaterial();

  platform::Ref<platform::SpriteRenderer> renderer_;
  platform::Ref<platform::Image> image_;
};

}  // namespace CommonShaders_1_0
