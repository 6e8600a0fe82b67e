// Redrawing only what changed: after every kind of change a graphic can go through, the screen
// is byte for byte the one a second renderer gives by clearing and drawing everything, and a
// frame in which nothing changed draws nothing.
#include <algorithm>
#include <functional>

#include "PresentTestSupport.h"
#include "platform/Mask.h"
#include "platform/RawImage.h"
#include "platform/Sprite.h"
#include "platform/Text.h"
#include "platform/Texture.h"

namespace platform::testing {
namespace {

// A pattern with every kind of pixel a picture has: colour changing along both axes and alpha
// from clear through translucent to opaque; `shift` gives another picture of the same size.
Result<std::shared_ptr<Texture>> Pattern(int shift) {
  std::vector<std::uint8_t> rgba;
  const int pw = 61, ph = 47;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      static const std::uint8_t alphas[] = {0, 1, 77, 128, 200, 254, 255, 255};
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 4 + shift), static_cast<std::uint8_t>(y * 5 + 2 * shift),
                               static_cast<std::uint8_t>((x * y + shift) & 255), alphas[(x / 3 + y / 2 + shift) % 8]});
    }
  return Texture::FromPixels(pw, ph, rgba.data(), "pattern");
}

class DamageTest : public ScreenTest {
 protected:
  void SetUp() override {
    // Pictures are filtered as the program's display has them: linear.
    setenv("SDL_RENDER_SCALE_QUALITY", "1", 1);
    ScreenTest::SetUp();
    auto r = Renderer::CreateHeadless();
    ASSERT_TRUE(r) << r.error();
    whole = std::move(r.value());
    whole->SetRedraw(Renderer::Redraw::Everything);
    auto m = Resources::LoadSprite("sprites/marker");
    ASSERT_TRUE(m) << m.error();
    marker = m.value();
  }
  void TearDown() override {
    whole.reset();
    ScreenTest::TearDown();
    unsetenv("SDL_RENDER_SCALE_QUALITY");
  }

  // One frame through both renderers; true when their screens are the same bytes.
  bool SameFrame(const std::string& what) {
    app.Step(1.0 / 60);
    renderer->Render(app);
    whole->Render(app);
    std::vector<std::uint8_t> a, b;
    EXPECT_TRUE(renderer->CopyFrame(a) && whole->CopyFrame(b));
    long differing = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (size_t i = 0; i + 3 < a.size() && a.size() == b.size(); i += 4)
      if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3]) {
        ++differing;
        int x = static_cast<int>(i / 4 % 1920), y = static_cast<int>(i / 4 / 1920);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    EXPECT_EQ(differing, 0) << what << ": pixels that differ from a full redraw (x " << x0 << ".." << x1 << ", y "
                            << y0 << ".." << y1 << " from the top)";
    return differing == 0;
  }

  // Frames until every draw has settled into the still layer, as few as the renderer needs;
  // false (with a failure) on a screen that differs meanwhile or never settles.
  bool Settle(const std::string& what) {
    for (long long i = 0; i <= 3 * renderer->settleFrames() + 3; ++i) {
      if (!SameFrame(what + ", settling frame " + std::to_string(i))) return false;
      if (renderer->stillDrawCount() == renderer->drawCountLastFrame()) return true;
    }
    ADD_FAILURE() << what << ": the still layer holds " << renderer->stillDrawCount() << " of "
                  << renderer->drawCountLastFrame() << " draws";
    return false;
  }

  std::unique_ptr<Renderer> whole;
  std::shared_ptr<Sprite> marker;
};

TEST_F(DamageTest, EveryChangeGivesTheFullRedrawsPixels) {
  Image* back = Solid(canvas, "Back", {960, 540}, {1920, 1080}, {0.2f, 0.3f, 0.5f, 1});
  Image* picture = Solid(canvas, "Picture", {700, 500}, {513, 301}, {1, 0.9f, 0.8f, 1});
  picture->sprite = marker;
  Image* veil = Solid(canvas, "Veil", {900, 560}, {800, 500}, {0, 0, 0, 0.4f});
  Image* turned = Solid(canvas, "Turned", {1400, 300}, {220, 140}, {0.6f, 1, 1, 0.9f});
  turned->sprite = marker;
  turned->node()->SetLocalRotation(20);
  Image* frame = Solid(canvas, "Frame", {1300, 750}, {400, 200}, {0.1f, 0.1f, 0.1f, 1});
  frame->node()->AddComponent<Mask>();
  Image* inside = Solid(frame->node(), "Inside", {1250, 760}, {500, 120}, {1, 0.6f, 0.2f, 1});
  inside->sprite = marker;
  auto* label = Place(frame->node(), "Label", {1300, 700}, {380, 60})->AddComponent<Text>();
  label->text = "单词 word";
  label->fontSize = 36;
  Image* bar = Solid(canvas, "Bar", {500, 150}, {600, 40}, {0.3f, 1, 0.3f, 1});
  bar->sprite = marker;
  bar->type = ImageType::Filled;
  bar->fillAmount = 0.5f;
  auto* raw = Place(canvas, "Raw", {200, 900}, {150, 150})->AddComponent<RawImage>();
  raw->texture = marker->texture();

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"scaled picture moved by a few pixels", [&] { picture->node()->rect().anchoredPosition = {707, 497}; }},
      {"translucent veil over it recoloured", [&] { veil->color = {0.3f, 0, 0, 0.55f}; }},
      {"bottom fill recoloured", [&] { back->color = {0.25f, 0.3f, 0.45f, 1}; }},
      {"turned image turned further", [&] { turned->node()->SetLocalRotation(33); }},
      {"masked child slid under the mask edge", [&] { inside->node()->SetLocalPosition({-40, 10, 0}); }},
      {"label text changed", [&] { label->text = "单词 words!"; }},
      {"bar filled further", [&] { bar->fillAmount = 0.8f; }},
      {"raw image shows part of its texture", [&] { raw->uvRect = {0.25f, 0.25f, 0.5f, 0.5f}; }},
      {"picture hidden", [&] { picture->node()->SetActive(false); }},
      {"picture shown again", [&] { picture->node()->SetActive(true); }},
      {"veil sent below the picture", [&] { veil->node()->SetSiblingIndex(1); }},
      {"picture mirrored", [&] { picture->node()->SetLocalScale({-1, 1, 1}); }},
      {"picture scaled", [&] { picture->node()->SetLocalScale({1.3f, 0.7f, 1}); }},
      {"a new graphic on top", [&] { Solid(canvas, "Top", {960, 540}, {300, 300}, {1, 1, 1, 0.5f}); }},
      {"sprite swapped for another texture",
       [&] { picture->sprite = Sprite::Of(Texture::Solid(4, 4, 0x80ff80ff, "green")); }},
  };
  // Few frames to settle: each change then meets a still layer made just before it, and the
  // frame after it remakes the layer it spoilt.
  renderer->SetSettleFrames(2);
  ASSERT_TRUE(SameFrame("first frame"));
  for (const Case& c : cases) {
    // Between changes the bottom draws settle into the still layer.
    if (!Settle(std::string("before: ") + c.what)) return;
    c.change();
    if (!SameFrame(c.what) || !SameFrame(std::string(c.what) + ", next frame")) return;
  }
}

// Scaled pictures are blended from a stretch kept at their size on screen; SDL's own scaled
// copy (drawn by the full redraw) is the measure, under tints, translucency, the screen edge,
// masks and damage cutting across the picture.
TEST_F(DamageTest, KeptStretchesGiveSdlsScaledPixels) {
  auto pattern = Pattern(0);
  ASSERT_TRUE(pattern) << pattern.error();
  auto sprite = Sprite::Of(pattern.value());

  struct Case {
    const char* what;
    Vec2 centre, size;
    Color tint;
    enum { None, Around, Cutting } mask;
    bool kept;  // whether the picture is drawn from a kept stretch
  };
  const std::vector<Case> cases = {
      {"enlarged, plain", {600, 540}, {560, 560}, {1, 1, 1, 1}, Case::None, true},
      {"shrunk, plain", {600, 540}, {40, 30}, {1, 1, 1, 1}, Case::None, true},
      {"stretched along one axis, tinted", {900, 500}, {61, 300}, {0.6f, 0.8f, 1, 1}, Case::None, true},
      {"enlarged, translucent", {1000, 540}, {383, 517}, {1, 1, 1, 0.5f}, Case::None, true},
      {"tinted and translucent", {1000, 600}, {250, 180}, {0.3f, 0.5f, 0.9f, 0.7f}, Case::None, true},
      {"over the left and top edges", {100, 1000}, {400, 300}, {1, 0.9f, 0.8f, 0.9f}, Case::None, true},
      {"over the right and bottom edges", {1850, 60}, {300, 240}, {1, 1, 1, 1}, Case::None, true},
      {"inside its mask", {900, 540}, {300, 300}, {1, 1, 1, 0.8f}, Case::Around, true},
      {"cut by its mask", {900, 540}, {300, 300}, {1, 1, 1, 0.8f}, Case::Cutting, false},
      {"cut by its mask over the screen edge", {60, 540}, {300, 300}, {0.7f, 1, 1, 1}, Case::Cutting, true},
  };
  for (const Case& c : cases) {
    // Something to blend over, only around the picture: the full redraw fills slowly.
    Node* back = Solid(canvas, "Back", c.centre, {c.size.x + 120, c.size.y + 120}, {0.9f, 0.5f, 0.2f, 1})->node();
    Solid(back, "Stripe", c.centre, {c.size.x + 120, c.size.y / 3}, {0.1f, 0.7f, 0.9f, 0.6f});
    Node* holder = canvas;
    Node* frame = nullptr;
    if (c.mask != Case::None) {
      Vec2 size = c.mask == Case::Around ? Vec2{c.size.x + 40, c.size.y + 40} : Vec2{c.size.x - 60, c.size.y - 80};
      frame = Solid(canvas, "Frame", c.centre, size, {0.2f, 0.2f, 0.2f, 1})->node();
      frame->AddComponent<Mask>();
      holder = frame;
    }
    Image* picture = Solid(holder, "Picture", c.centre, c.size, c.tint);
    picture->sprite = sprite;
    Image* mover = Solid(canvas, "Mover", {c.centre.x - c.size.x / 2 - 30, c.centre.y}, {24, 36}, {1, 1, 1, 0.7f});
    for (int i = 0; i < 25; ++i)
      if (!SameFrame(std::string("settling: ") + c.what)) return;
    EXPECT_EQ(renderer->stretchedDrawsLastFrame(), c.kept ? 1u : 0u) << c.what;
    // Something small crossing the picture: the damage cuts it in a new place every frame.
    for (int i = 1; i <= 12; ++i) {
      mover->node()->rect().anchoredPosition = {c.centre.x - c.size.x / 2 - 30 + i * (c.size.x + 60) / 12,
                                                c.centre.y + (i % 3 - 1) * c.size.y / 4};
      if (!SameFrame(std::string(c.what) + ", crossed, frame " + std::to_string(i))) return;
    }
    picture->color = {c.tint.r * 0.8f, c.tint.g, c.tint.b, c.tint.a * 0.9f};
    if (!SameFrame(std::string(c.what) + ", recoloured")) return;
    picture->node()->rect().anchoredPosition = {c.centre.x + 7, c.centre.y - 3};
    if (!SameFrame(std::string(c.what) + ", moved")) return;
    app.DestroyImmediate(mover->node());
    app.DestroyImmediate(frame ? frame : picture->node());
    app.DestroyImmediate(back);
    if (!SameFrame(std::string(c.what) + ", gone")) return;
  }
}

// A stretch no longer kept leaves its texture for the next stretch of that size (a focus zoom
// passes through the same sizes for every card): the next picture stretched into it must show
// its own pixels only, translucent ones included, not a blend with the last picture's.
TEST_F(DamageTest, ReusedStretchTexturesShowOnlyTheNewPicture) {
  auto first = Pattern(0), second = Pattern(97);
  ASSERT_TRUE(first && second);
  const Vec2 centre{700, 540}, size{383, 517};
  Solid(canvas, "Back", centre, {size.x + 100, size.y + 100}, {0.9f, 0.5f, 0.2f, 1});
  Image* a = Solid(canvas, "A", centre, size, {1, 1, 1, 1});
  a->sprite = Sprite::Of(first.value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SameFrame("first picture, frame " + std::to_string(i)));
  // Shrunk: its stretch at the first size goes idle and is dropped after a few frames.
  a->node()->rect().sizeDelta = {200, 150};
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(SameFrame("first picture shrunk, frame " + std::to_string(i)));
  Image* b = Solid(canvas, "B", centre, size, {1, 1, 1, 1});
  b->sprite = Sprite::Of(second.value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SameFrame("second picture at the first size, frame " + std::to_string(i)));
  EXPECT_EQ(renderer->stretchedDrawsLastFrame(), 2u);
  // And back: the first picture at its old size again, in the second's old stretch.
  b->node()->rect().sizeDelta = {250, 120};
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(SameFrame("second picture shrunk, frame " + std::to_string(i)));
  a->node()->rect().sizeDelta = size;
  a->node()->SetSiblingIndex(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SameFrame("first picture at its size again, frame " + std::to_string(i)));
}

// A background of every channel value: red across, green down, blue mixed.
Result<std::shared_ptr<Texture>> Ramp(int w, int h) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - y * 2),
                               static_cast<std::uint8_t>((x * 3 + y) & 255), 255});
  return Texture::FromPixels(w, h, rgba.data(), "ramp");
}

// Tinted labels are blended into the screen by the renderer itself; SDL's blend (the full
// redraw's) is the measure, over backgrounds of every channel value, cut by damage and masks.
TEST_F(DamageTest, TintedLabelsGiveSdlsBlend) {
  const int rw = 512, rh = 128;
  auto ramp = Ramp(rw, rh);
  ASSERT_TRUE(ramp) << ramp.error();
  struct Case {
    const char* what;
    Color tint;
    bool masked;
  };
  const std::vector<Case> cases = {
      {"dark", {0.15f, 0.2f, 0.22f, 1}, false},
      {"orange", {0.9f, 0.32f, 0, 1}, false},
      {"white, translucent", {1, 1, 1, 0.5f}, false},
      {"green, translucent", {0.5f, 0.8f, 0.3f, 0.7f}, false},
      {"barely there", {0.7f, 0.1f, 0.9f, 0.02f}, false},
      {"white", {1, 1, 1, 1}, false},
      {"dark, cut by a mask", {0.15f, 0.2f, 0.22f, 1}, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    Vec2 centre{300.0f + (row % 3) * 600, 180.0f + (row / 3) * 300};
    ++row;
    auto* back = Place(canvas, "Ramp", centre, {rw, rh})->AddComponent<RawImage>();
    back->texture = ramp.value();
    Node* holder = canvas;
    if (c.masked) {
      holder = Solid(canvas, "Frame", centre, {380, 70}, {0.3f, 0.3f, 0.3f, 1})->node();
      holder->AddComponent<Mask>();
    }
    auto* label = Place(holder, "Label", centre, {500, 100})->AddComponent<Text>();
    label->text = "单词 Word 读卡";
    label->fontSize = 56;
    label->color = c.tint;
    Image* mover = Solid(canvas, "Mover", {centre.x - 280, centre.y}, {30, 40}, {1, 1, 1, 0.6f});
    for (int i = 0; i < 25; ++i)
      if (!SameFrame(std::string("settling: ") + c.what)) return;
    for (int i = 1; i <= 8; ++i) {
      mover->node()->rect().anchoredPosition = {centre.x - 280 + i * 70, centre.y + (i % 2) * 20};
      if (!SameFrame(std::string(c.what) + ", crossed, frame " + std::to_string(i))) return;
    }
    label->text = "读卡 Card";
    if (!SameFrame(std::string(c.what) + ", new text")) return;
    label->node()->rect().anchoredPosition = {centre.x + 5, centre.y + 2};
    if (!SameFrame(std::string(c.what) + ", moved")) return;
  }
}

// An outlined label is one copy of the text composed over its edge, and gives the pixels of the
// edge drawn eight times around and the text once on top (the plain way): at the drawn size
// and scaled as the card grid scales it, opaque and fading, over a background of every colour.
TEST_F(DamageTest, OutlinedLabelsAreOneCopyWithThePixelsOfNine) {
  const int rw = 512, rh = 128;
  auto ramp = Ramp(rw, rh);
  ASSERT_TRUE(ramp) << ramp.error();
  struct Case {
    const char* what;
    float scale;
    Color fill, edge;
    float width;
  };
  const Case cases[] = {
      {"white on a dark edge", 1, {1, 1, 1, 1}, {0.12f, 0.08f, 0.06f, 1}, 4},
      {"scaled as the grid's", 0.85f, {1, 1, 1, 1}, {0.12f, 0.08f, 0.06f, 1}, 4},
      {"fading, translucent edge", 0.85f, {1, 0.6f, 0.2f, 0.5f}, {0, 0.2f, 0.8f, 0.6f}, 2},
  };
  const Vec2 centre{600, 500};
  auto* back = Place(canvas, "Ramp", centre, {rw, rh})->AddComponent<RawImage>();
  back->texture = ramp.value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node* holder = Place(canvas, "Holder", centre, {500, 100});
    holder->SetLocalScale({c.scale, c.scale, 1});
    auto label = [&](Node* parent, const std::string& name, Vec2 offset, Color color) {
      Node* n = parent->AddChild(name);
      n->rect().sizeDelta = {500, 100};
      n->rect().anchoredPosition = offset;
      auto* t = n->AddComponent<Text>();
      t->text = "ice\u00A0cream 读卡";
      t->fontSize = 48;
      t->color = color;
      return t;
    };
    Text* outlined = label(holder, "Outlined", {0, 0}, c.fill);
    outlined->outlineColor = c.edge;
    outlined->outlineWidth = c.width;
    Node* plain = holder->AddChild("Plain");
    plain->rect().anchorMin = {0, 0};
    plain->rect().anchorMax = {1, 1};
    Color edge = c.edge;
    edge.a *= c.fill.a;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) label(plain, "Edge", {dx * c.width, dy * c.width}, edge);
    label(plain, "Fill", {0, 0}, c.fill);

    auto frame = [&](int which, std::vector<std::uint8_t>& out) {
      outlined->node()->SetActive(which == 1);
      plain->SetActive(which == 9);
      app.Step(1.0 / 60);
      whole->Render(app);
      EXPECT_TRUE(whole->CopyFrame(out));
      return whole->drawCountLastFrame();
    };
    std::vector<std::uint8_t> none, one, nine;
    const size_t without = frame(0, none), with_outline = frame(1, one), with_copies = frame(9, nine);
    EXPECT_EQ(with_outline - without, 1u);
    EXPECT_EQ(with_copies - with_outline, 8u) << "the outlined label is one copy";
    ASSERT_EQ(one.size(), nine.size());
    // Scaled, the nine copies are each sampled on their own pixel grid and the one on its own:
    // the same picture, sampled apart by a fraction of a pixel. Unscaled, the same pixels but
    // for rounding.
    double sum = 0;
    long far = 0, inside = 0;
    int worst = 0;
    for (int y = 380; y < 620; ++y)
      for (int x = 300; x < 900; ++x, ++inside)
        for (int k = 0; k < 4; ++k) {
          const size_t i = (static_cast<size_t>(y) * 1920 + x) * 4 + k;
          const int d = std::abs(int(one[i]) - int(nine[i]));
          sum += d;
          far += d > 48;
          worst = std::max(worst, d);
        }
    // The nine copies go through SDL's blender nine times, which rounds one level apart on
    // x86-64 (its SIMD blender) and arm64 (its portable one): at most 4 levels on the one, 5 on the other.
    if (c.scale == 1) {
      EXPECT_LE(worst, 5);
    }
    EXPECT_LE(sum / (4.0 * inside), 0.5);
    EXPECT_LE(far, inside / 100);
    long drawn = 0;
    for (size_t i = 0; i < one.size(); ++i) drawn += one[i] != none[i];
    EXPECT_GT(drawn, 5000) << "the label and its edge are drawn";
    app.DestroyImmediate(holder);
  }
}

// A card as the unit list has them: a clear margin, rounded corners with soft edges, opaque
// inside; `shift` gives another card of the same size.
std::vector<std::uint8_t> CardPixels(int w, int h, int margin, int radius, int shift) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Distance outside the rounded rectangle, in pixels (negative inside).
      float cx = std::clamp(x + 0.5f, float(margin + radius), float(w - margin - radius));
      float cy = std::clamp(y + 0.5f, float(margin + radius), float(h - margin - radius));
      float out = std::hypot(x + 0.5f - cx, y + 0.5f - cy) - radius;
      int a = static_cast<int>(std::lround(std::clamp(0.5f - out, 0.0f, 1.0f) * 255));
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 3 + shift), static_cast<std::uint8_t>(y * 2 + shift * 3),
                               static_cast<std::uint8_t>((x ^ y) + shift), static_cast<std::uint8_t>(a)});
    }
  return rgba;
}

// The opaque core a picture is copied by rather than blended: only opaque pixels, and most of
// them for the shapes pictures have.
TEST(OpaqueCoreTest, CoversOnlyOpaquePixelsAndMostOfACard) {
  struct Case {
    const char* what;
    int w, h;
    std::function<int(int, int)> alpha;
    long long at_least;  // pixels the core must hold
  };
  const std::vector<Case> cases = {
      {"opaque photo", 120, 90, [](int, int) { return 255; }, 120 * 90},
      {"clear everywhere", 120, 90, [](int, int) { return 0; }, 0},
      {"translucent everywhere", 120, 90, [](int, int) { return 254; }, 0},
      {"opaque but too thin", 120, 12, [](int, int) { return 255; }, 0},
      {"a clear stripe down the middle", 120, 90, [](int x, int) { return x >= 50 && x < 54 ? 0 : 255; }, 66 * 90},
      {"a clear hole above the middle", 120, 90,
       [](int x, int y) { return x >= 40 && x < 80 && y >= 10 && y < 30 ? 100 : 255; }, 120 * 60},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) rgba.insert(rgba.end(), {10, 20, 30, static_cast<std::uint8_t>(c.alpha(x, y))});
    auto t = Texture::FromPixels(c.w, c.h, rgba.data(), c.what);
    ASSERT_TRUE(t) << t.error();
    Texture::Box core = t.value()->opaqueCore();
    EXPECT_GE(static_cast<long long>(core.w) * core.h, c.at_least) << c.what;
    if (c.at_least == 0) {
      EXPECT_EQ(core.w * core.h, 0) << c.what;
    }
    for (int y = core.y; y < core.y + core.h; ++y)
      for (int x = core.x; x < core.x + core.w; ++x)
        ASSERT_EQ(c.alpha(x, y), 255) << c.what << ": pixel " << x << "," << y << " in the core is not opaque";
  }
  auto card = CardPixels(360, 520, 6, 40, 0);
  auto t = Texture::FromPixels(360, 520, card.data(), "card");
  ASSERT_TRUE(t) << t.error();
  Texture::Box core = t.value()->opaqueCore();
  for (int y = core.y; y < core.y + core.h; ++y)
    for (int x = core.x; x < core.x + core.w; ++x) ASSERT_EQ(card[(y * 360 + x) * 4 + 3], 255) << x << "," << y;
  EXPECT_GE(static_cast<long long>(core.w) * core.h, 348LL * 420) << "a card's core is most of it";
}

// Cards moving along a masked row, one zoomed, under a translucent veil, a label and a focus
// frame: their opaque cores are copied rather than blended and the still layer is not repaired
// under them; SDL's blend of the whole picture (the full redraw) is the measure.
TEST_F(DamageTest, OpaqueCoresGiveSdlsBlend) {
  Solid(canvas, "Back", {960, 540}, {1920, 1080}, {1, 0.97f, 0.88f, 1});
  Solid(canvas, "Band", {960, 560}, {1920, 200}, {0.3f, 0.6f, 0.9f, 0.5f});
  Node* row = Solid(canvas, "Row", {960, 540}, {1730, 700}, {1, 1, 1, 0.2f})->node();
  row->AddComponent<Mask>();
  std::vector<Image*> cards;
  for (int i = 0; i < 6; ++i) {
    auto pixels = CardPixels(180, 260, 3, 20, i * 37);
    auto t = Texture::FromPixels(180, 260, pixels.data(), "card " + std::to_string(i));
    ASSERT_TRUE(t) << t.error();
    Image* card = Solid(row, "Card" + std::to_string(i), {160.0f + i * 330, 540}, {180, 260}, {1, 1, 1, 1});
    card->sprite = Sprite::Of(t.value());
    cards.push_back(card);
  }
  cards[4]->color = {0.8f, 0.9f, 1, 1};  // tinted: blended whole
  Solid(cards[2]->node(), "Veil", {820, 500}, {120, 80}, {0, 0, 0, 0.4f});
  auto* label = Place(cards[1]->node(), "Label", {490, 460}, {170, 50})->AddComponent<Text>();
  label->text = "单元 Unit";
  label->fontSize = 30;
  label->color = {0.2f, 0.1f, 0.1f, 1};
  Image* focus = Solid(canvas, "Focus", {160, 540}, {200, 280}, {1, 0.84f, 0, 0.3f});
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(SameFrame("settling, frame " + std::to_string(i)));
  // Each step scrolls the row and zooms the focused card through a few sizes, as a press does.
  size_t copied = 0;
  for (int step = 1; step <= 4; ++step) {
    for (int f = 1; f <= 8; ++f) {
      for (size_t i = 0; i < cards.size(); ++i)
        cards[i]->node()->rect().anchoredPosition = {160.0f + i * 330 - (step - 1) * 330 - f * 330 / 8.0f, 540};
      const int focused = step;
      for (size_t i = 0; i < cards.size(); ++i) {
        const float grow = static_cast<int>(i) == focused ? 1 + 0.08f * std::min(f, 5) / 5 : 1;
        cards[i]->node()->rect().sizeDelta = {180 * grow, 260 * grow};
      }
      focus->node()->rect().anchoredPosition = cards[focused]->node()->rect().anchoredPosition;
      if (!SameFrame("step " + std::to_string(step) + ", frame " + std::to_string(f))) return;
      copied = std::max(copied, renderer->opaqueCopiesLastFrame());
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SameFrame("step " + std::to_string(step) + " settled"));
  }
  EXPECT_GE(copied, 4u) << "the plain cards on screen, the zoomed one among them, are copied by their cores";
  // The cards settle into the still layer: it is made with the cores too.
  ASSERT_TRUE(Settle("cards"));
  cards[3]->color = {1, 1, 1, 0.6f};
  ASSERT_TRUE(SameFrame("a card made translucent"));
}

// A screen opening under translucent panels, as the reading screen opens under the loading panel
// and its guide: where only plain fills lie over the backdrop their colour is worked out once,
// and it must be the colour the panels blended one over another give, in their order, around
// and between pictures, labels and opaque cores that are drawn as usual.
TEST_F(DamageTest, PanelsOverABackdropGiveTheFullRedrawsPixels) {
  Solid(canvas, "Back", {960, 540}, {1920, 1080}, {1, 0.97f, 0.88f, 1});
  Image* tile = Solid(canvas, "Tile", {400, 500}, {360, 520}, {1, 1, 1, 1});
  auto pixels = CardPixels(360, 520, 3, 20, 11);
  auto t = Texture::FromPixels(360, 520, pixels.data(), "tile");
  ASSERT_TRUE(t) << t.error();
  tile->sprite = Sprite::Of(t.value());
  Node* screen = Place(canvas, "Screen", {960, 540}, {1920, 1080});
  Solid(screen, "Window", {960, 560}, {1700, 680}, {1, 1, 1, 1});
  Solid(screen, "Strip", {960, 150}, {1700, 40}, {0.3f, 0.8f, 1, 1});
  auto* caption = Place(screen, "Caption", {700, 560}, {400, 70})->AddComponent<Text>();
  caption->text = "单词 word";
  caption->fontSize = 40;
  caption->color = {0.1f, 0.2f, 0.6f, 1};
  Image* guide = Solid(screen, "Guide", {960, 540}, {1920, 1080}, {0, 0, 0, 0.6f});
  Node* panel = Solid(canvas, "Panel", {960, 540}, {1920, 1080}, {0.05f, 0.2f, 0.45f, 0.92f})->node();
  Solid(panel, "Bar", {960, 520}, {1200, 48}, {0.05f, 0.28f, 0.63f, 1});
  Image* fill = Solid(panel, "Fill", {700, 520}, {600, 36}, {1, 0.8f, 0.16f, 1});
  screen->SetActive(false);
  ASSERT_TRUE(Settle("home under the panel"));
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"screen opens under the panel", [&] { screen->SetActive(true); }},
      {"bar fills", [&] { fill->node()->rect().sizeDelta = {900, 36}; }},
      {"guide recoloured", [&] { guide->color = {0.2f, 0, 0.1f, 0.35f}; }},
      {"panel closes", [&] { panel->SetActive(false); }},
      {"guide goes", [&] { guide->node()->SetActive(false); }},
      {"panel opens again over the screen", [&] { panel->SetActive(true); }},
      {"screen closes under the panel", [&] { screen->SetActive(false); }},
  };
  for (const Case& c : cases) {
    c.change();
    if (!SameFrame(c.what) || !Settle(std::string("after: ") + c.what)) return;
  }
}

// With a budget for copies to the renderer, new pictures come in over frames, in drawing order,
// one larger than the budget alone; once all are in, the frame is the unbudgeted renderer's.
TEST_F(DamageTest, UploadBudgetFillsPicturesInOverFramesToTheUnbudgetedFrame) {
  Solid(canvas, "Back", {960, 540}, {1920, 1080}, {0.2f, 0.3f, 0.5f, 1});
  std::vector<std::shared_ptr<Texture>> textures;
  auto picture = [&](int i, int side) {
    auto pixels = CardPixels(side, side, 2, 10, i * 29);
    auto t = Texture::FromPixels(side, side, pixels.data(), "picture " + std::to_string(i));
    EXPECT_TRUE(t) << t.error();
    textures.push_back(t.value());
    Image* image = Solid(canvas, "Picture" + std::to_string(i), {150.0f + i * 250, 500}, {120, 120}, {1, 1, 1, 1});
    image->sprite = Sprite::Of(t.value());
  };
  // Five of 40 000 bytes, then one of 160 000: with 100 000 a frame, two, two, one, the large one.
  for (int i = 0; i < 5; ++i) picture(i, 100);
  picture(5, 200);
  renderer->SetUploadBudget(100000);
  const size_t expected_deferred[] = {4, 2, 1, 0};
  for (size_t frame = 0; frame < std::size(expected_deferred); ++frame) {
    app.Step(1.0 / 60);
    renderer->Render(app);
    EXPECT_EQ(renderer->deferredUploadsLastFrame(), expected_deferred[frame]) << "frame " << frame;
  }
  EXPECT_TRUE(SameFrame("every picture copied"));
  EXPECT_EQ(renderer->deferredUploadsLastFrame(), 0u);
}

TEST_F(DamageTest, StillFrameDrawsNothingAndAMoveDrawsOnlyNearIt) {
  Solid(canvas, "Back", {960, 540}, {1920, 1080}, {0.2f, 0.3f, 0.5f, 1});
  for (int i = 0; i < 10; ++i)
    Solid(canvas, "Tile" + std::to_string(i), {150.0f + i * 180, 300}, {160, 160}, {1, 0.8f, 0.2f, 1});
  Image* mover = Solid(canvas, "Mover", {960, 800}, {100, 100}, {1, 1, 1, 1});
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(SameFrame("settling"));
  EXPECT_EQ(renderer->drawnLastFrame(), 0u) << "nothing changed";
  // Moving on every frame, as a ticker does: once the rest has settled into the still layer,
  // its copy repairs the background and only the mover is drawn; the tiles are far away.
  for (int i = 1; i <= 40; ++i) {
    mover->node()->rect().anchoredPosition = {960.0f + 3 * i, 800};
    ASSERT_TRUE(SameFrame("moved " + std::to_string(i)));
  }
  EXPECT_EQ(renderer->drawnLastFrame(), 1u);
  EXPECT_EQ(whole->drawnLastFrame(), 12u);
}

}  // namespace
}  // namespace platform::testing
