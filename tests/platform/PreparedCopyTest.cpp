// The software renderer's prepared copies: the screen is the same as with every draw direct, a
// change of sprite, size or colour shows at once, a graphic that changes every frame makes no
// copy per frame, and copies no longer drawn are let go.
#include <algorithm>
#include <cmath>
#include <functional>

#include "PresentTestSupport.h"
#include "platform/Mask.h"
#include "platform/RawImage.h"
#include "platform/Sprite.h"
#include "platform/Text.h"
#include "platform/Texture.h"

namespace platform::testing {
namespace {

// Checks the PreparedCopies draw path against Direct, by pixels and by the number of copies held.
// Tests build or change a scene on the canvas, run Frame() to step and render it, then read pixels
// or preparedCopyCount(). Timing is part of what is tested: a new graphic gets its copy in its
// first frame, a changed one only once its look has held for a second frame, and a copy left
// undrawn goes after a while. Adding or removing a Frame() call can therefore change what a check
// means.
constexpr Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kBlack{0, 0, 0, 1};

// The colour is packed as 0xRRGGBBAA, so 0x0000ffff is opaque blue. Each call makes a new texture,
// even for a colour used before.
std::shared_ptr<Sprite> SolidSprite(std::uint32_t rgba, int w = 8, int h = 8) {
  return Sprite::Of(Texture::Solid(w, h, rgba, "solid"));
}

class PreparedCopyTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so this line can be
    // reached without a renderer.
    if (renderer) renderer->SetDrawPath(Renderer::DrawPath::PreparedCopies);
  }
  void Frame() {
    app.Step(1.0 / 60);
    renderer->Render(app);
  }
  // Every third pixel of the screen, after one frame on the given path.
  std::vector<Color> Screen(Renderer::DrawPath path) {
    // The path stays set after the call, so a test that mixes paths has to choose one again before
    // its next frame.
    renderer->SetDrawPath(path);
    Frame();
    std::vector<Color> out;
    for (int y = 0; y < 1080; y += 3)
      for (int x = 0; x < 1920; x += 3) out.push_back(renderer->ReadPixel(x, y));
    // 640 by 360 samples, 230400 in all, in the same order for both paths so they can be compared
    // index by index.
    return out;
  }
  void ExpectAt(int x, int y, Color expected, const std::string& what) {
    Color got = renderer->ReadPixel(x, y);
    EXPECT_TRUE(Near(got, expected)) << what << " at (" << x << ", " << y << "): got " << Show(got) << ", expected "
                                     << Show(expected);
  }
};

TEST_F(PreparedCopyTest, HeadlessScreenDrawsDirectlyUnlessAsked) {
  // A new renderer is needed to see the defaults, because SetUp has already changed the path of
  // the fixture's own.
  auto fresh = Renderer::CreateHeadless();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh.value()->drawPath(), Renderer::DrawPath::Direct);
  EXPECT_EQ(fresh.value()->redraw(), Renderer::Redraw::Changed);
}

TEST_F(PreparedCopyTest, SameScreenAsDirectDraws) {
  auto marker = Resources::LoadSprite("sprites/marker");
  ASSERT_TRUE(marker) << marker.error();
  // A picture still being decoded draws nothing, which would leave the scenes without the sprite
  // they are meant to compare.
  ASSERT_TRUE(marker.value()->texture()->AwaitDecode(5000));  // decoded on the workers
  struct Case {
    const char* what;
    std::function<void()> build;
  };
  const std::vector<Case> cases = {
      {"tinted sprite scaled up",
       [&] { Solid(canvas, "I", {400, 400}, {300, 150}, {1, 0.8f, 0.6f, 1})->sprite = marker.value(); }},
      {"half-clear fill over a fill",
       [&] {
         // The fill covers x 400..600 and the glass 450..650, so the translucent part is blended
         // both over red and over the bare background.
         Solid(canvas, "Back", {500, 500}, {200, 200}, kRed);
         Solid(canvas, "Glass", {550, 500}, {200, 100}, {1, 1, 1, 0.5f});
       }},
      {"mirrored and rotated",
       [&] {
         Image* a = Solid(canvas, "M", {600, 300}, {128, 64}, {0.5f, 1, 1, 0.8f});
         a->sprite = marker.value();
         // A negative x scale mirrors the image, so a copy has to be right for flipped drawing
         // and, in the next image, for rotated drawing.
         a->node()->SetLocalScale({-1, 1, 1});
         Image* b = Solid(canvas, "R", {1200, 600}, {200, 100}, {1, 1, 0.5f, 1});
         b->sprite = marker.value();
         b->node()->SetLocalRotation(30);
       }},
      {"filled bar and raw image part",
       [&] {
         Image* bar = Solid(canvas, "Bar", {960, 540}, {400, 100}, {0, 1, 0.5f, 1});
         bar->sprite = marker.value();
         bar->type = ImageType::Filled;
         bar->fillAmount = 0.35f;
         auto* raw = Place(canvas, "Raw", {300, 800}, {150, 150})->AddComponent<RawImage>();
         raw->texture = marker.value()->texture();
         raw->uvRect = {0.25f, 0.25f, 0.5f, 0.5f};
         raw->color = {0.3f, 0.6f, 0.9f, 1};
       }},
      {"coloured label and a label scaled",
       [&] {
         auto* t = Place(canvas, "T", {960, 900}, {800, 100})->AddComponent<Text>();
         t->text = "汉字 Hanzi";
         t->fontSize = 48;
         t->color = {0.2f, 0.4f, 1, 0.9f};
         Node* big = Place(canvas, "Big", {960, 200}, {400, 80});
         big->SetLocalScale({2, 1.5f, 1});
         big->AddComponent<Text>()->text = "放大";
       }},
      {"masked and half off the screen",
       [&] {
         // The frame spans x 1400..1600 and its child 1250..1750, so the mask cuts 150 off each
         // side. The "Edge" image runs to x 2000 and y 1120, past the 1920x1080 screen on both
         // axes.
         Image* frame = Solid(canvas, "Frame", {1500, 300}, {200, 200}, kBlue);
         frame->node()->AddComponent<Mask>();
         Solid(frame->node(), "Wide", {1500, 300}, {500, 90}, {1, 0.5f, 0, 1})->sprite = marker.value();
         Solid(canvas, "Edge", {1900, 1060}, {200, 120}, {0.9f, 0.9f, 0.2f, 1})->sprite = marker.value();
       }},
  };
  for (const Case& c : cases) {
    // Children go last to first, so the remaining indexes stay valid and no scene shows through
    // into the next.
    for (size_t i = canvas->childCount(); i > 0; --i) app.DestroyImmediate(canvas->GetChild(i - 1));
    c.build();
    std::vector<Color> prepared = Screen(Renderer::DrawPath::PreparedCopies);
    // Without this check the comparison could pass with both screens drawn directly.
    EXPECT_GT(renderer->preparedCopyCount(), 0u) << c.what << ": nothing was prepared";
    std::vector<Color> direct = Screen(Renderer::DrawPath::Direct);
    // SDL's plain blend rounds translucent pixels a little differently from its modulating
    // blend (a few levels of 255); opaque pixels come out the same.
    int lit = 0, differing = 0;
    float worst = 0;
    for (size_t i = 0; i < prepared.size(); ++i) {
      // The largest gap among red, green and blue; alpha is left out.
      float d = std::max({std::fabs(prepared[i].r - direct[i].r), std::fabs(prepared[i].g - direct[i].g),
                          std::fabs(prepared[i].b - direct[i].b)});
      worst = std::max(worst, d);
      // Counted for the failure message only. The verdict rests on `worst`, which may reach 6
      // levels of 255.
      if (d > 0) ++differing;
      // Counted on the direct screen, so an empty scene cannot pass merely because both paths drew
      // nothing.
      if (!Near(direct[i], kBlack, 0.01f)) ++lit;
    }
    EXPECT_LE(worst, 6 / 255.0f) << c.what << ": " << differing << " pixels differ";
    EXPECT_GT(lit, 100) << c.what << ": the scene drew nothing to compare";
  }
}

TEST_F(PreparedCopyTest, ChangesShowInTheNextFrame) {
  // A 200x100 image centred at (960, 540): x 860..1060, y 490..590.
  Image* img = Solid(canvas, "Img", {960, 540}, {200, 100}, kRed);
  // A white texture leaves the image's own colour unchanged on screen, so the colour probes read
  // it directly.
  img->sprite = SolidSprite(0xffffffff);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<Vec2, Color>> probes;
  };
  // The cases build on one another and must stay in order: "wider" expects the green left by the
  // sprite before it. A width of 400 spans x 760..1160, so 1100 is lit and 1170 is not; a width of
  // 100 spans 910..1010, so 1030 must turn black again.
  const std::vector<Case> cases = {
      {"colour", [&] { img->color = kGreen; }, {{{960, 540}, kGreen}}},
      {"half alpha", [&] { img->color = {0, 1, 0, 0.5f}; }, {{{960, 540}, {0, 0.5f, 0, 1}}}},
      {"sprite", [&] { img->color = {1, 1, 1, 1}, img->sprite = SolidSprite(0x0000ffff); }, {{{960, 540}, kBlue}}},
      // A texture made right after the last one was freed may get its address.
      {"sprite replaced by a new texture", [&] { img->sprite = SolidSprite(0x00ff00ff); }, {{{960, 540}, kGreen}}},
      {"wider", [&] { img->node()->rect().sizeDelta = {400, 100}; }, {{{1100, 540}, kGreen}, {{1170, 540}, kBlack}}},
      {"narrower", [&] { img->node()->rect().sizeDelta = {100, 100}; }, {{{1030, 540}, kBlack}, {{960, 540}, kGreen}}},
  };
  // Two frames let the red look settle into a copy, so the first change has a stale copy it could
  // wrongly show.
  Frame();
  Frame();
  ExpectAt(960, 540, kRed, "before any change");
  for (const Case& c : cases) {
    c.change();
    // The first frame after a change draws directly, the next ones from the new copy.
    for (int frame = 1; frame <= 3; ++frame) {
      Frame();
      // Probes are read in each of the three frames, which covers the direct draw, the making of
      // the copy and its later use.
      for (auto& [at, colour] : c.probes)
        ExpectAt(static_cast<int>(at.x), static_cast<int>(at.y), colour,
                 std::string(c.what) + ", frame " + std::to_string(frame));
    }
  }
}

TEST_F(PreparedCopyTest, FadingGraphicMakesNoCopyPerFrameAndIdleCopiesGo) {
  Image* img = Solid(canvas, "Fade", {960, 540}, {300, 200}, kGreen);
  img->sprite = SolidSprite(0xffffffff);
  Frame();
  size_t settled = renderer->preparedCopyCount();
  ASSERT_EQ(settled, 1u);
  for (int i = 1; i <= 30; ++i) {
    // Alpha falls from 0.975 to 1 - 30/40 = 0.25, a different look in each frame, so none holds
    // long enough to be prepared.
    img->color = {0, 1, 0, 1 - i / 40.0f};
    Frame();
  }
  EXPECT_EQ(renderer->preparedCopyCount(), settled) << "a fade prepared copies it would use once";
  ExpectAt(960, 540, {0, 0.25f, 0, 1}, "end of the fade");
  // The colour is unchanged since the last fade frame, so this is the second frame in a row with
  // the same look.
  Frame();
  // The opaque copy from the first frame is still counted although it went undrawn through the
  // fade, hence two.
  EXPECT_EQ(renderer->preparedCopyCount(), settled + 1) << "a look that held is prepared";
  ExpectAt(960, 540, {0, 0.25f, 0, 1}, "held");
  img->node()->SetActive(false);
  // The fade showed that some thirty idle frames are not enough to drop a copy; 200 must be.
  for (int i = 0; i < 200; ++i) Frame();
  EXPECT_EQ(renderer->preparedCopyCount(), 0u) << "copies not drawn for a while are let go";
}

}  // namespace
}  // namespace platform::testing
