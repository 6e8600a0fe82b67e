// Sprites_Stroke on a headless screen: the padded copy, its place on screen, atlas sprites,
// switching the outline off and on, putting the node back, and sharing one material.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/Camera.h"
#include "platform/Log.h"
#include "platform/PresentTestSupport.h"
#include "platform/SpriteRenderer.h"
#include "utilities/Sprites_Stroke.h"

namespace {

using namespace platform;
using CommonShaders_1_0::Sprites_Stroke;
using platform::testing::Near;
using platform::testing::Show;

constexpr Color kYellow{1, 1, 0, 1}, kBlack{0, 0, 0, 1}, kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1}, kGreen{0, 1, 0, 1};
constexpr int kSpriteW = 100, kSpriteH = 60;

struct Probe {
  int x, y;
  Color expected;
};

// Every pixel different: red follows x, green follows y, opaque. A copy that is shifted,
// mirrored or taken from the wrong place shows up at once.
Color Gradient(int x, int y) { return {x * 2 / 255.0f, y * 3 / 255.0f, 0.5f, 1}; }

std::shared_ptr<Texture> GradientTexture(int w, int h) {
  auto t = Texture::Solid(w, h, 0, "gradient");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t->SetPixel(x, y, Gradient(x, y));
  t->Apply();
  return t;
}

bool SameBytes(Color a, Color b) {
  auto byte = [](float v) { return static_cast<int>(v * 255 + 0.5f); };
  return byte(a.r) == byte(b.r) && byte(a.g) == byte(b.g) && byte(a.b) == byte(b.b) && byte(a.a) == byte(b.a);
}

std::shared_ptr<Material> OutlineMaterial() { return std::make_shared<Material>(Material::kOutlineShader, "outline"); }

class SpritesStrokeTest : public platform::testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // One world unit is 100 pixels and world (9.6, 5.4) is the screen's centre, so world
    // positions read as screen pixels / 100.
    Node* cam = app.sceneRoot()->AddChild("Camera");
    cam->AddComponent<Camera>()->orthographicSize = 5.4f;
    cam->SetWorldPosition({9.6f, 5.4f, 0});
  }
  void Frame() {
    app.Step(1.0 / 60);
    renderer->Render(app);
  }
  // A sprite renderer whose sprite's pivot lands on screen point `at`.
  SpriteRenderer* Scene(const std::string& name, Vec2 at, std::shared_ptr<Sprite> sprite) {
    Node* n = app.sceneRoot()->AddChild(name);
    n->SetWorldPosition({at.x / 100, at.y / 100, 0});
    auto* r = n->AddComponent<SpriteRenderer>();
    r->sprite = std::move(sprite);
    return r;
  }
  // A UI image of the padded size, so the padded sprite is drawn one texel a pixel.
  Image* Ui(const std::string& name, Vec2 centre, std::shared_ptr<Sprite> sprite) {
    Image* i = Solid(canvas, name, centre, {kSpriteW + 16, kSpriteH + 16}, Color::White());
    i->sprite = std::move(sprite);
    return i;
  }
  Sprites_Stroke* Outline(Component* on, std::shared_ptr<Material> mat = OutlineMaterial()) {
    auto* s = on->node()->AddComponent<Sprites_Stroke>();
    s->_mat = std::move(mat);
    Frame();  // Start runs in the frame
    return s;
  }
  void ExpectPixel(int x, int y, Color expected, const std::string& what) {
    Color got = renderer->ReadPixel(x, y);
    EXPECT_TRUE(Near(got, expected)) << what << " at (" << x << ", " << y << "): got " << Show(got) << ", expected "
                                     << Show(expected);
  }
  // The stroke around a 100x60 block whose lower-left pixel is at (x0, y0): present 1 and 2
  // pixels out on every side, gone at 4.
  void ExpectStroke(int x0, int y0, Color stroke, const std::string& what) {
    int x1 = x0 + kSpriteW - 1, y1 = y0 + kSpriteH - 1, cx = x0 + kSpriteW / 2, cy = y0 + kSpriteH / 2;
    for (int d : {1, 2}) {
      ExpectPixel(x0 - d, cy, stroke, what + ": left");
      ExpectPixel(x1 + d, cy, stroke, what + ": right");
      ExpectPixel(cx, y0 - d, stroke, what + ": bottom");
      ExpectPixel(cx, y1 + d, stroke, what + ": top");
    }
    ExpectPixel(x0 - 4, cy, kBlack, what + ": beyond the width");
    ExpectPixel(cx, y1 + 4, kBlack, what + ": beyond the width");
  }
};

// 100x60 with the defaults: a 116x76 sprite over the whole padded texture, the old pixels
// centred in a clear border, the pivot shifted so the pixels stay where they were on screen.
TEST_F(SpritesStrokeTest, PaddedCopyKeepsPixelsCentredAndInPlace) {
  struct Case {
    Vec2 pivot;
    Vec2 expected_pivot;
  };
  const Case cases[] = {
      {{0.5f, 0.5f}, {0.5f, 0.5f}},
      {{0, 0}, {8.0f / 116, 8.0f / 76}},
      {{1, 0.25f}, {108.0f / 116, 23.0f / 76}},
  };
  auto texture = GradientTexture(kSpriteW, kSpriteH);
  for (const Case& c : cases) {
    SCOPED_TRACE("pivot " + std::to_string(c.pivot.x) + ", " + std::to_string(c.pivot.y));
    auto sprite = Sprite::Create(texture, {0, 0, kSpriteW, kSpriteH}, c.pivot, 100, "gradient");
    SpriteRenderer* r = Scene("Sprite", {960, 540}, sprite);
    Frame();
    // Where the sprite's pixels are before the outline: the block's lower-left on screen.
    int x0 = 960 - static_cast<int>(c.pivot.x * kSpriteW), y0 = 540 - static_cast<int>(c.pivot.y * kSpriteH);
    ExpectPixel(x0 + 5, y0 + 5, Gradient(5, kSpriteH - 6), "before");
    std::vector<Color> before;
    for (int y = y0; y < y0 + kSpriteH; y += 7)
      for (int x = x0; x < x0 + kSpriteW; x += 7) before.push_back(renderer->ReadPixel(x, y));

    Sprites_Stroke* s = Outline(r);
    ASSERT_TRUE(s->_sp_new);
    EXPECT_EQ(r->sprite, s->_sp_new);
    EXPECT_EQ(s->_sp_old, sprite);
    const Texture& padded = *s->_sp_new->texture();
    ASSERT_EQ(padded.width(), 116);
    ASSERT_EQ(padded.height(), 76);
    EXPECT_EQ(s->_sp_new->rect(), (Rect{0, 0, 116, 76}));
    EXPECT_NEAR(s->_sp_new->pivot().x, c.expected_pivot.x, 1e-5);
    EXPECT_NEAR(s->_sp_new->pivot().y, c.expected_pivot.y, 1e-5);
    EXPECT_EQ(s->_sp_new->pixelsPerUnit(), 100);
    int wrong = 0, border = 0;
    for (int y = 0; y < 76; ++y)
      for (int x = 0; x < 116; ++x) {
        bool inside = x >= 8 && x < 108 && y >= 8 && y < 68;
        Color got = padded.GetPixel(x, y);
        if (inside && !SameBytes(got, Gradient(x - 8, y - 8))) ++wrong;
        if (!inside && !SameBytes(got, Color::Clear())) ++border;
      }
    EXPECT_EQ(wrong, 0) << "sprite pixels not copied one to one into the centre";
    EXPECT_EQ(border, 0) << "border pixels not fully transparent black";

    std::vector<Color> after;
    for (int y = y0; y < y0 + kSpriteH; y += 7)
      for (int x = x0; x < x0 + kSpriteW; x += 7) after.push_back(renderer->ReadPixel(x, y));
    int moved = 0;
    for (size_t i = 0; i < before.size(); ++i) moved += !Near(before[i], after[i], 0.01f);
    EXPECT_EQ(moved, 0) << "sprite pixels moved on screen";
    ExpectStroke(x0, y0, kYellow, "default stroke");
    app.DestroyImmediate(r->node());
  }
}

// A sprite cut from an atlas is copied from its own rectangle: nothing of its neighbours.
TEST_F(SpritesStrokeTest, AtlasSpriteCopiesOnlyItsRectangle) {
  auto atlas = GradientTexture(80, 80);
  const Rect rects[] = {{40, 10, 30, 20}, {0, 50, 80, 30}, {5, 0, 17, 33}};
  for (Rect rect : rects) {
    SCOPED_TRACE("rect " + std::to_string(rect.x) + ", " + std::to_string(rect.y));
    auto sprite = Sprite::Create(atlas, rect, {0.5f, 0.5f}, 100, "atlas part");
    Image* i = Ui("Part", {960, 540}, sprite);
    Sprites_Stroke* s = Outline(i);
    ASSERT_TRUE(s->_sp_new);
    const Texture& padded = *s->_sp_new->texture();
    int w = static_cast<int>(rect.width), h = static_cast<int>(rect.height);
    ASSERT_EQ(padded.width(), w + 16);
    ASSERT_EQ(padded.height(), h + 16);
    int wrong = 0, border = 0;
    for (int y = 0; y < h + 16; ++y)
      for (int x = 0; x < w + 16; ++x) {
        bool inside = x >= 8 && x < w + 8 && y >= 8 && y < h + 8;
        Color got = padded.GetPixel(x, y);
        Color want = inside ? Gradient(static_cast<int>(rect.x) + x - 8, static_cast<int>(rect.y) + y - 8)
                            : Color::Clear();
        (inside ? wrong : border) += !SameBytes(got, want);
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(border, 0) << "pixels of the neighbours or of nothing in the border";
    app.DestroyImmediate(i->node());
  }
}

// Both kinds of display: the outline shows, goes when disabled (the padded sprite stays, drawn
// plain), comes back with the same colour and width when enabled; destroying the component puts
// back the node's own sprite and material.
TEST_F(SpritesStrokeTest, DisableEnableAndDestroy) {
  struct Kind {
    const char* what;
    std::function<Component*(std::shared_ptr<Sprite>)> make;
    std::function<std::shared_ptr<Sprite>&(Component*)> sprite;
    std::function<std::shared_ptr<Material>&(Component*)> material;
    // Just outside the sprite once it is back: the scene sprite is its own size again, the
    // image's sprite is stretched over the image's whole rectangle again.
    Probe back;
  };
  const Kind kinds[] = {
      {"sprite renderer", [&](auto s) -> Component* { return Scene("S", {960, 540}, s); },
       [](Component* c) -> std::shared_ptr<Sprite>& { return static_cast<SpriteRenderer*>(c)->sprite; },
       [](Component* c) -> std::shared_ptr<Material>& { return static_cast<SpriteRenderer*>(c)->material; },
       {909, 540, kBlack}},
      {"UI image", [&](auto s) -> Component* { return Ui("I", {960, 540}, s); },
       [](Component* c) -> std::shared_ptr<Sprite>& { return static_cast<Image*>(c)->sprite; },
       [](Component* c) -> std::shared_ptr<Material>& { return static_cast<Image*>(c)->material; },
       {903, 540, kRed}},
  };
  auto sprite = Sprite::Of(Texture::Solid(kSpriteW, kSpriteH, 0xff0000ff, "red"));
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    Component* c = k.make(sprite);
    auto own = std::make_shared<Material>(Material::kDefaultShader, "own");
    k.material(c) = own;
    auto outline = OutlineMaterial();
    Sprites_Stroke* s = Outline(c, outline);
    s->_strokeColor = kBlue;
    s->_strokeWidth = 2;
    s->_refresh = true;
    Frame();
    const int x0 = 910, y0 = 510;
    ExpectPixel(960, 540, kRed, "sprite");
    ExpectStroke(x0, y0, kBlue, "outlined");

    s->SetEnabled(false);
    Frame();
    EXPECT_EQ(k.material(c), own);
    EXPECT_EQ(k.sprite(c), s->_sp_new) << "the padded sprite stays";
    ExpectPixel(960, 540, kRed, "disabled: sprite");
    ExpectPixel(x0 - 1, 540, kBlack, "disabled: no stroke");
    ExpectPixel(960, y0 + kSpriteH, kBlack, "disabled: no stroke");

    s->SetEnabled(true);
    Frame();
    EXPECT_NE(k.material(c), own);
    ExpectStroke(x0, y0, kBlue, "enabled again");

    app.DestroyImmediate(s);
    Frame();
    EXPECT_EQ(k.sprite(c), sprite);
    EXPECT_EQ(k.material(c), own);
    ExpectPixel(960, 540, kRed, "destroyed: sprite");
    ExpectPixel(k.back.x, k.back.y, k.back.expected, "destroyed: no stroke");
    app.DestroyImmediate(c->node());
  }
}

// Sprite renderers share the one material and differ by their property blocks, which carry the
// five properties; the material itself is left alone. UI images get a copy each.
TEST_F(SpritesStrokeTest, SharedMaterialOnRenderersCopiesOnImages) {
  auto sprite = Sprite::Of(Texture::Solid(kSpriteW, kSpriteH, 0xffffffff, "white"));
  auto shared = OutlineMaterial();
  shared->SetFloat("_StrokeWidth", 5);  // the blocks' values win over the material's
  struct Placed {
    Component* c;
    Color color;
    int x0, y0;
  };
  SpriteRenderer* left = Scene("Left", {400, 300}, sprite);
  SpriteRenderer* right = Scene("Right", {700, 300}, sprite);
  Image* top_left = Ui("UiLeft", {400, 800}, sprite);
  Image* top_right = Ui("UiRight", {700, 800}, sprite);
  const Placed placed[] = {{left, kRed, 350, 270},
                           {right, kBlue, 650, 270},
                           {top_left, {0, 1, 0, 1}, 350, 770},
                           {top_right, {1, 0, 1, 1}, 650, 770}};
  std::vector<Sprites_Stroke*> strokes;
  for (const Placed& p : placed) {
    auto* s = p.c->node()->AddComponent<Sprites_Stroke>();
    s->_mat = shared;
    s->_strokeColor = p.color;
    strokes.push_back(s);
  }
  Frame();
  for (size_t i = 0; i < 4; ++i) ExpectStroke(placed[i].x0, placed[i].y0, placed[i].color, "outline " + std::to_string(i));

  EXPECT_EQ(left->material, shared);
  EXPECT_EQ(right->material, shared);
  EXPECT_FALSE(shared->HasColor("_StrokeColor")) << "the shared material was changed";
  EXPECT_EQ(shared->GetFloat("_StrokeWidth"), 5);
  MaterialPropertyBlock block;
  right->GetPropertyBlock(block);
  EXPECT_EQ(block.GetColor("_StrokeColor"), kBlue);
  EXPECT_EQ(block.GetFloat("_StrokeWidth"), 2);
  EXPECT_EQ(block.GetFloat("_StrokeShifts"), 3);
  EXPECT_EQ(block.GetFloat("_TexWidth"), 116);
  EXPECT_EQ(block.GetFloat("_TexHeight"), 76);

  ASSERT_TRUE(top_left->material && top_right->material);
  EXPECT_NE(top_left->material, shared);
  EXPECT_NE(top_left->material, top_right->material);
  EXPECT_EQ(top_left->material->shader(), Material::kOutlineShader);
  EXPECT_EQ(top_right->material->GetColor("_StrokeColor"), (Color{1, 0, 1, 1}));
  EXPECT_EQ(top_right->material->GetFloat("_TexWidth"), 116);

  // One sprite outlined four times is padded once; another margin makes a copy of its own.
  EXPECT_EQ(left->sprite->texture(), top_right->sprite->texture());
  EXPECT_NE(left->sprite, top_right->sprite) << "each outline has its own sprite (pivot)";
  Image* wide = Ui("Wide", {1200, 800}, sprite);
  auto* w = wide->node()->AddComponent<Sprites_Stroke>();
  w->_mat = shared;
  w->_margin = 12;
  Frame();
  ASSERT_TRUE(w->_sp_new);
  EXPECT_EQ(w->_sp_new->texture()->width(), 124);
  EXPECT_NE(w->_sp_new->texture(), left->sprite->texture());
}

// Colour, width and shifts changed at run time show once `_refresh` is set, and only then.
TEST_F(SpritesStrokeTest, RefreshAppliesChangedProperties) {
  auto sprite = Sprite::Of(Texture::Solid(kSpriteW, kSpriteH, 0xffffffff, "white"));
  SpriteRenderer* r = Scene("S", {960, 540}, sprite);
  Sprites_Stroke* s = Outline(r);
  ExpectStroke(910, 510, kYellow, "defaults");
  s->_strokeColor = kRed;
  s->_strokeWidth = 6;
  Frame();
  ExpectPixel(909, 540, kYellow, "not yet refreshed");
  s->_refresh = true;
  Frame();
  EXPECT_FALSE(s->_refresh);
  ExpectPixel(909, 540, kRed, "refreshed");
  ExpectPixel(905, 540, kRed, "refreshed: wider");
  ExpectPixel(901, 540, kBlack, "refreshed: still inside the margin");
}

// A copy of an outlined node outlines what the copy shows and leaves the original alone.
TEST_F(SpritesStrokeTest, InstantiatedCopyOutlinesItself) {
  auto sprite = Sprite::Of(Texture::Solid(kSpriteW, kSpriteH, 0xffffffff, "white"));
  SpriteRenderer* original = Scene("Original", {400, 540}, sprite);
  Sprites_Stroke* s = Outline(original);
  s->_strokeColor = kRed;
  s->_refresh = true;
  Frame();
  s->_strokeColor = kGreen;  // waiting for a refresh: the copy must not hand it to the original
  Node* copy = Node::Instantiate(*original->node(), app.sceneRoot());
  copy->SetWorldPosition({14, 5.4f, 0});
  auto* copied = copy->GetComponent<Sprites_Stroke>();
  copied->_strokeColor = kBlue;
  copied->_refresh = true;
  Frame();
  EXPECT_EQ(original->sprite, s->_sp_new);
  MaterialPropertyBlock block;
  original->GetPropertyBlock(block);
  EXPECT_EQ(block.GetColor("_StrokeColor"), kRed) << "the copy changed the original";
  ASSERT_TRUE(copied->_sp_new);
  EXPECT_EQ(copy->GetComponent<SpriteRenderer>()->sprite, copied->_sp_new);
  EXPECT_EQ(copied->_sp_old, s->_sp_new) << "the copy starts from what its node showed";
  ExpectPixel(400 - 51, 540, kRed, "original");
  ExpectPixel(1400 - 51, 540, kBlue, "copy");
}

// A node with neither a sprite renderer nor an image, or with no sprite, is left alone.
TEST_F(SpritesStrokeTest, NodeWithNothingToOutline) {
  ScopedLogCapture log;
  Node* bare = Place(canvas, "Bare", {960, 540}, {100, 100});
  auto* s = bare->AddComponent<Sprites_Stroke>();
  s->_mat = OutlineMaterial();
  Image* empty = Solid(canvas, "Empty", {300, 300}, {50, 50}, kRed);
  auto* e = empty->node()->AddComponent<Sprites_Stroke>();
  e->_mat = OutlineMaterial();
  Frame();
  s->SetEnabled(false);
  s->SetEnabled(true);
  e->SetEnabled(false);
  e->SetEnabled(true);
  Frame();
  EXPECT_FALSE(s->_sp_new);
  EXPECT_FALSE(e->_sp_new);
  EXPECT_EQ(empty->material, nullptr);
  EXPECT_TRUE(log.Contains("Bare has neither a sprite renderer nor an image"));
  EXPECT_TRUE(log.Contains("Empty shows no sprite"));
  ExpectPixel(300, 300, kRed, "the plain image still draws");
  app.DestroyImmediate(s);
  app.DestroyImmediate(e);
  EXPECT_EQ(empty->material, nullptr);
}

}  // namespace
