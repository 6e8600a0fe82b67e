#pragma once
// SpriteRenderer: a sprite drawn in the scene, in world space through the main camera (below
// a canvas it draws with the canvas instead). Its size is the sprite's rectangle in pixels over
// the sprite's pixels-per-unit, placed so that the sprite's pivot sits at the node's position;
// the node's rectangle plays no part. Scene sprites draw before the canvases, by sortingOrder
// then tree order, and the UI pointer passes through them.
//
// A renderer draws with its material (null: the plain sprite shader) and may carry a property
// block whose values win over the material's for this renderer alone, so several renderers can
// share one material and still differ.

#include <memory>

#include "platform/Graphic.h"
#include "platform/Material.h"
#include "platform/Sprite.h"

namespace platform {

class SpriteRenderer : public ComponentOf<SpriteRenderer, Graphic> {
 public:
  std::shared_ptr<Sprite> sprite;
  std::shared_ptr<Material> material;
  int sortingOrder = 0;

  std::string TypeName() const override { return "SpriteRenderer"; }
  void Draw(DrawContext& context) override;
  bool HitTest(Vec2 /*local*/) const override { return false; }

  // The sprite's rectangle in the node's space (world units), origin at the pivot.
  Rect LocalBounds() const;

  // Copies the renderer's block into `block` (empty when it has none).
  void GetPropertyBlock(MaterialPropertyBlock& block) const { block = block_; }
  void SetPropertyBlock(const MaterialPropertyBlock& block) { block_ = block; }
  bool HasPropertyBlock() const { return !block_.isEmpty(); }

  BOOST_DESCRIBE_CLASS(SpriteRenderer, (Graphic), (sprite, material, sortingOrder), (), ())

 private:
  MaterialPropertyBlock block_;
};

}  // namespace platform
