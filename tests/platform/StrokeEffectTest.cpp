// The outline material and what it stands on: the stroke drawn by both draw paths, property
// blocks over materials, stroked images made once, scene sprites through the camera, render
// targets, and scene files describing materials and atlas sprites.
#include <cmath>

#include "PresentTestSupport.h"
#include "platform/Camera.h"
#include "platform/Material.h"
#include "platform/OutlineEffect.h"
#include "platform/RenderTarget.h"
#include "platform/SpriteRenderer.h"
#include "platform/scene/SceneReader.h"

namespace platform::testing {
namespace {

constexpr Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kBlack{0, 0, 0, 1}, kWhite{1, 1, 1, 1};

// size x size, clear, with an opaque white square of `inner` texels in the middle.
std::shared_ptr<Texture> Square(int size, int inner) {
  auto t = Texture::Solid(size, size, 0, "square");
  int from = (size - inner) / 2;
  for (int y = from; y < from + inner; ++y)
    for (int x = from; x < from + inner; ++x) t->SetPixel(x, y, kWhite);
  t->Apply();
  return t;
}

std::shared_ptr<Material> Outline(Color color, float width) {
  auto m = std::make_shared<Material>(Material::kOutlineShader, "outline");
  m->SetColor("_StrokeColor", color);
  m->SetFloat("_StrokeWidth", width);
  m->SetFloat("_StrokeShifts", 3);
  return m;
}

class StrokeEffectTest : public ScreenTest {
 protected:
  void Frame() {
    app.Step(1.0 / 60);
    renderer->Render(app);
  }
  void ExpectPixel(int x, int y, Color expected, const std::string& what) {
    Color got = renderer->ReadPixel(x, y);
    EXPECT_TRUE(Near(got, expected)) << what << " at (" << x << ", " << y << "): got " << Show(got) << ", expected "
                                     << Show(expected);
  }
  void AddCamera() {
    Node* cam = app.sceneRoot()->AddChild("Camera");
    cam->AddComponent<Camera>()->orthographicSize = 5.4f;  // 100 pixels a unit
    cam->SetWorldPosition({9.6f, 5.4f, 0});                // world (x, y) at screen (100x, 100y)
  }
  SpriteRenderer* Scene(const std::string& name, Vec2 screen, std::shared_ptr<Sprite> sprite) {
    Node* n = app.sceneRoot()->AddChild(name);
    n->SetWorldPosition({screen.x / 100, screen.y / 100, 0});
    auto* r = n->AddComponent<SpriteRenderer>();
    r->sprite = std::move(sprite);
    return r;
  }
};

// A square scaled 2x and tinted: inside, the tinted sprite; 1 to 3 texels out (2 to 6 pixels),
// the stroke's colour; beyond, nothing. The same on the software renderer's prepared copies and
// on direct draws, the path a GPU takes.
TEST_F(StrokeEffectTest, StrokeAroundTheOpaquePixelsOnBothPaths) {
  Image* img = Solid(canvas, "Outlined", {960, 540}, {80, 80}, {0.5f, 1, 1, 1});
  img->sprite = Sprite::Of(Square(40, 20));
  img->material = Outline(kRed, 3);
  for (auto path : {Renderer::DrawPath::PreparedCopies, Renderer::DrawPath::Direct}) {
    SCOPED_TRACE(path == Renderer::DrawPath::Direct ? "direct" : "prepared copies");
    renderer->SetDrawPath(path);
    Frame();
    Frame();
    // The square covers screen x and y 940..980.
    ExpectPixel(960, 540, {0.5f, 1, 1, 1}, "tinted sprite");
    for (int d : {2, 5}) {
      ExpectPixel(940 - d, 540, kRed, "left of the square");
      ExpectPixel(980 + d, 550, kRed, "right of the square");
      ExpectPixel(950, 520 - d, kRed, "below the square");
    }
    ExpectPixel(940 - 10, 540, kBlack, "beyond the stroke");
    ExpectPixel(960, 560 + 10, kBlack, "beyond the stroke");
  }
  EXPECT_EQ(renderer->materialEffects().made(), 1u) << "one stroked image serves both paths and every frame";
}

// Renderers sharing one material differ by their blocks; a stroked image is made once per set
// of properties and reused while they hold.
TEST_F(StrokeEffectTest, PropertyBlocksWinAndStrokedImagesAreMadeOnce) {
  AddCamera();
  auto shared = Outline(kRed, 2);
  auto sprite = Sprite::Of(Square(40, 20));
  SpriteRenderer* a = Scene("A", {500, 500}, sprite);
  SpriteRenderer* b = Scene("B", {800, 500}, sprite);
  a->material = b->material = shared;
  MaterialPropertyBlock blue;
  blue.SetColor("_StrokeColor", kBlue);
  b->SetPropertyBlock(blue);
  for (int i = 0; i < 3; ++i) Frame();
  ExpectPixel(489, 500, kRed, "material's colour");
  ExpectPixel(789, 500, kBlue, "block's colour");
  EXPECT_EQ(renderer->materialEffects().made(), 2u);
  EXPECT_EQ(shared->GetColor("_StrokeColor"), kRed);

  blue.SetColor("_StrokeColor", kGreen);
  b->SetPropertyBlock(blue);
  Frame();
  Frame();
  ExpectPixel(789, 500, kGreen, "block changed");
  EXPECT_EQ(renderer->materialEffects().made(), 3u);
  b->material = nullptr;  // the plain shader ignores the block
  Frame();
  ExpectPixel(789, 500, kBlack, "plain material");
  ExpectPixel(800, 500, kWhite, "plain material: sprite");
  EXPECT_EQ(renderer->materialEffects().made(), 3u);
}

// The sampling pattern: width in texels of the texture the properties name, rings enough that
// a wide stroke is solid, no stroke with no width or no shifts.
TEST_F(StrokeEffectTest, StrokeWidthShiftsAndTextureSize) {
  auto texture = Square(40, 10);  // opaque 15..24
  struct Case {
    const char* what;
    OutlineParameters p;
    std::vector<std::pair<int, bool>> stroked;  // distance left of the square -> stroke there
  };
  const std::vector<Case> cases = {
      {"width 2", {kRed, 2, 3, 40, 40}, {{1, true}, {2, true}, {3, false}}},
      {"width 6 solid", {kRed, 6, 3, 40, 40}, {{1, true}, {3, true}, {5, true}, {6, true}, {8, false}}},
      {"width 2 in a texture named half the size", {kRed, 2, 3, 20, 20}, {{3, true}, {4, true}, {6, false}}},
      {"no shifts", {kRed, 2, 0, 40, 40}, {{1, false}}},
      {"no width", {kRed, 0, 3, 40, 40}, {{1, false}}},
  };
  for (const Case& c : cases) {
    auto out = OutlineEffect::Stroke(*texture, {}, c.p);
    ASSERT_TRUE(out) << c.what;
    ASSERT_EQ(out->width(), 40);
    EXPECT_EQ(out->GetPixel(20, 20), kWhite) << c.what << ": the sprite itself";
    for (auto [d, stroked] : c.stroked) {
      Color got = out->GetPixel(15 - d, 20);
      EXPECT_EQ(got.a > 0.5f, stroked) << c.what << ": " << d << " texels out, alpha " << got.a;
      if (stroked) { EXPECT_TRUE(Near(got, kRed)) << c.what << ": " << Show(got); }
    }
  }
  // Translucent stroke colours blend as the stroke's own alpha.
  auto half = OutlineEffect::Stroke(*texture, {}, {{0, 0, 1, 0.5f}, 2, 3, 0, 0});
  EXPECT_NEAR(half->GetPixel(14, 20).a, 0.5f, 0.01f);
}

// Scene sprites draw through the main camera, sized by pixels-per-unit and placed by the pivot,
// by sortingOrder, under the canvases; below a canvas a sprite renderer draws with it; with no
// camera there is nothing to see them through.
TEST_F(StrokeEffectTest, SceneSpritesThroughTheCamera) {
  AddCamera();
  auto red = Sprite::Create(Texture::Solid(100, 100, 0xff0000ff, "red"), {0, 0, 100, 100}, {0, 0}, 50, "red");
  auto blue = Sprite::Of(Texture::Solid(100, 100, 0x0000ffff, "blue"));
  SpriteRenderer* front = Scene("Front", {300, 300}, red);  // 200x200 from (300, 300)
  front->sortingOrder = 1;
  Scene("Back", {350, 350}, blue);  // 100x100 centred, later in the tree
  Solid(canvas, "Ui", {480, 480}, {20, 20}, kGreen);
  auto* under = Place(canvas, "UnderCanvas", {1500, 500}, {10, 10})->AddComponent<SpriteRenderer>();
  under->sprite = Sprite::Create(Texture::Solid(10, 10, 0xffffffff, "w"), {0, 0, 10, 10}, {0.5f, 0.5f}, 0.1f, "w");
  Frame();
  ExpectPixel(310, 310, kRed, "pivot at the node");
  ExpectPixel(490, 490, kRed, "200 pixels for 100 texels at 50 a unit");
  ExpectPixel(510, 300, kBlack, "no further");
  ExpectPixel(350, 350, kRed, "higher sortingOrder on top");
  ExpectPixel(480, 480, kGreen, "canvas over scene sprites");
  ExpectPixel(1500 + 40, 500, kWhite, "below a canvas, in canvas units");
  ExpectPixel(1500 + 60, 500, kBlack, "below a canvas, in canvas units");

  Camera* cam = app.FindNode("Camera")->GetComponent<Camera>();
  cam->node()->SetWorldPosition({9.6f + 1, 5.4f, 0});
  Frame();
  ExpectPixel(210, 310, kRed, "camera moved right: sprites move left");
  app.DestroyImmediate(cam->node());
  Frame();
  ExpectPixel(310, 310, kBlack, "no camera");
  ExpectPixel(480, 480, kGreen, "the canvas still draws");
}

// Render targets: a texture scaled into one, rectangles read back from the bottom-left into a
// texture, parts outside either left out.
TEST(StrokeRenderTargetTest, BlitAndReadBack) {
  UseHeadlessEnvironment();
  auto texture = Texture::Solid(4, 4, 0x00ff00ff, "green");
  texture->SetPixel(0, 0, kRed);  // top-left texel
  auto target = RenderTarget::GetTemporary(8, 8);
  RenderTarget::Blit(*texture, *target);
  EXPECT_EQ(target->GetPixel(0, 7), kRed) << "top-left, scaled 2x";
  EXPECT_EQ(target->GetPixel(1, 6), kRed);
  EXPECT_EQ(target->GetPixel(2, 5), kGreen);

  auto into = Texture::Solid(6, 6, 0, "into");
  EXPECT_FALSE(RenderTarget::ReadPixels({0, 0, 2, 2}, *into, 0, 0)) << "no active target";
  RenderTarget::SetActive(target.get());
  // The top-left 4x4 of the target (y 4..8 from the bottom) into the texture with its lower-left
  // corner at (4, 0): the right half falls outside the texture.
  ASSERT_TRUE(RenderTarget::ReadPixels({0, 4, 4, 4}, *into, 4, 0));
  RenderTarget::SetActive(nullptr);
  EXPECT_EQ(into->GetPixel(4, 2), kRed) << "the target's top rows land at the rectangle's top";
  EXPECT_EQ(into->GetPixel(5, 3), kRed);
  EXPECT_EQ(into->GetPixel(4, 4), kGreen);
  EXPECT_EQ(into->GetPixel(5, 5), kGreen) << "the rectangle's bottom row is the texture's";
  EXPECT_EQ(into->GetPixel(4, 1), Color::Clear()) << "above the rectangle";
  EXPECT_EQ(into->GetPixel(3, 3), Color::Clear()) << "left of the rectangle";
  RenderTarget* raw = target.get();
  RenderTarget::ReleaseTemporary(target);
  EXPECT_FALSE(target);
  auto again = RenderTarget::GetTemporary(8, 8);
  EXPECT_EQ(again.get(), raw) << "a released target of the size is reused";
  EXPECT_EQ(again->GetPixel(0, 7), Color::Clear()) << "and starts clear";
}

const char* kMaterialScene = R"({
  "materials": [
    { "name": "Outline", "shader": "Sprites/Outline",
      "properties": { "_StrokeColor": [1, 0, 0, 1], "_StrokeWidth": 3, "_Glow": "#00FF0080", "_Mask": "sprites/marker" } }
  ],
  "nodes": [
    { "name": "A", "components": [ { "component": "SpriteRenderer", "material": "Outline", "sortingOrder": 2,
        "sprite": { "texture": "sprites/marker", "rect": [16, 0, 32, 16], "pivot": [0, 1], "pixelsPerUnit": 32 } } ] },
    { "name": "B", "components": [ { "component": "SpriteRenderer", "material": "Outline", "sprite": "sprites/marker" } ] },
    { "name": "C", "components": [ { "component": "Image",
        "material": { "shader": "Sprites/Outline", "properties": { "_StrokeWidth": 1 } } } ] }
  ]
})";

TEST(StrokeSceneFileTest, MaterialsByNameAndAtlasSprites) {
  UseHeadlessEnvironment();
  App app;
  Status s = scene::SceneReader::Read(kMaterialScene, "materials.scene.json", *app.sceneRoot());
  ASSERT_TRUE(s) << s.error();
  auto* a = app.FindNode("A")->GetComponent<SpriteRenderer>();
  auto* b = app.FindNode("B")->GetComponent<SpriteRenderer>();
  auto* c = app.FindNode("C")->GetComponent<Image>();
  ASSERT_TRUE(a && b && c && a->material && c->material);
  EXPECT_EQ(a->material, b->material) << "a material named twice is one material";
  EXPECT_EQ(a->material->name(), "Outline");
  EXPECT_EQ(a->material->shader(), Material::kOutlineShader);
  EXPECT_EQ(a->material->GetColor("_StrokeColor"), kRed);
  EXPECT_EQ(a->material->GetFloat("_StrokeWidth"), 3);
  EXPECT_NEAR(a->material->GetColor("_Glow").a, 128 / 255.0f, 0.01f);
  ASSERT_TRUE(a->material->GetTexture("_Mask"));
  EXPECT_EQ(a->material->GetTexture("_Mask")->width(), 64);
  EXPECT_EQ(a->sortingOrder, 2);
  EXPECT_EQ(a->sprite->rect(), (Rect{16, 0, 32, 16}));
  EXPECT_EQ(a->sprite->pivot(), (Vec2{0, 1}));
  EXPECT_EQ(a->sprite->pixelsPerUnit(), 32);
  EXPECT_EQ(a->sprite->texture(), b->sprite->texture()) << "one texture for the atlas and its parts";
  EXPECT_EQ(c->material->GetFloat("_StrokeWidth"), 1);

  struct Case {
    const char* what;
    std::string text;
    std::string fragment;
  };
  const std::vector<Case> broken = {
      {"unknown material", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Image", "material": "Glow" } ] } ] })",
       "no material \"Glow\""},
      {"unnamed material", R"({ "materials": [ { "shader": "Sprites/Outline" } ] })", "needs a \"name\""},
      {"bad property", R"({ "materials": [ { "name": "M", "properties": { "_W": true } } ] })", "property _W"},
      {"rect outside", R"({ "nodes": [ { "name": "A", "components": [ { "component": "SpriteRenderer",
          "sprite": { "texture": "sprites/marker", "rect": [40, 0, 32, 16] } } ] } ] })",
       "outside the 64x64 texture"},
  };
  for (const Case& bc : broken) {
    App fresh;
    Status bs = scene::SceneReader::Read(bc.text, "bad.scene.json", *fresh.sceneRoot());
    ASSERT_FALSE(bs) << bc.what;
    EXPECT_NE(bs.error().find(bc.fragment), std::string::npos) << bc.what << ": " << bs.error();
  }
}

}  // namespace
}  // namespace platform::testing
