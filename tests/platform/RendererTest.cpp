// Pixel probes on the headless screen: each control draws what and where it should.
#include "PresentTestSupport.h"
#include "platform/Mask.h"
#include "platform/RawImage.h"
#include "platform/Text.h"

namespace platform::testing {
namespace {

// The marker's green channel is 200 / 255, about 0.784. That is 0.216 below kGreen's 1, far more
// than Near's default tolerance of 0.04, so a probe cannot take one green for the other.
constexpr Color kMarkerGreen{0, 200 / 255.0f, 0, 1};
constexpr Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kBlack{0, 0, 0, 1}, kWhite{1, 1, 1, 1};

// Loads the sprite and holds the test until its texture is decoded. On a failed load it records
// the error and returns null.
std::shared_ptr<Sprite> Marker() {
  // 64x64: green 16x16 in the top-left corner, white left half, near-black right half.
  auto s = Resources::LoadSprite("sprites/marker");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  EXPECT_TRUE(s) << s.error();
  // Built-in pictures are decoded on the workers; these probes look at the very next frame.
  if (s) { EXPECT_TRUE(s.value()->texture()->AwaitDecode(5000)); }
  return s ? s.value() : nullptr;
}

// One pixel to check, in screen coordinates with y counted up from the bottom. Near compares only
// r, g and b, so the alpha of `expected` has no effect.
struct Probe {
  int x, y;
  Color expected;
};

// Reads the frame that was rendered last and neither steps nor renders, so call Frame() after
// every change to the scene. EXPECT lets the loop run on, and one run reports all the wrong pixels
// together.
void ExpectProbes(ScreenTest& t, const std::vector<Probe>& probes, const char* what) {
  for (const Probe& p : probes) {
    Color got = t.renderer->ReadPixel(p.x, p.y);
    EXPECT_TRUE(Near(got, p.expected)) << what << " at (" << p.x << ", " << p.y << "): got " << Show(got)
                                       << ", expected " << Show(p.expected);
  }
}

class RendererTest : public ScreenTest {
 protected:
  // Advances and draws one frame without reading from it. ScreenTest::At does a step and a render
  // for each pixel it returns, whereas here many probes share one picture.
  void Frame() {
    app.Step(1.0 / 60);
    renderer->Render(app);
  }
};

TEST_F(RendererTest, LaterSiblingsDrawOnTopAndAlphaBlends) {
  Solid(canvas, "Back", {500, 500}, {200, 200}, kRed);
  Solid(canvas, "Front", {550, 500}, {100, 100}, kBlue);
  Solid(canvas, "Glass", {800, 500}, {100, 100}, {1, 1, 1, 0.5f});
  Frame();
  // Back covers x 400..600 and Front x 500..600, so 420 meets red alone and 560 meets both, where
  // the later blue wins. Glass is white at alpha 0.5 over black: 0.5 * 1 + 0.5 * 0 = 0.5 in each
  // channel.
  ExpectProbes(*this,
               {{420, 500, kRed}, {560, 500, kBlue}, {800, 500, {0.5f, 0.5f, 0.5f, 1}}, {1000, 500, kBlack}},
               "draw order");
}

TEST_F(RendererTest, HiddenNodesAndCanvasOrder) {
  Node* top = app.sceneRoot()->AddChild("Top");
  auto* c = top->AddComponent<Canvas>();
  c->sortingOrder = 5;  // drawn after the default canvas, although it comes first in the tree
  top->SetSiblingIndex(0);
  Solid(top, "Over", {300, 300}, {100, 100}, kGreen);
  Solid(canvas, "Under", {300, 300}, {200, 200}, kRed);
  Image* hidden = Solid(canvas, "Hidden", {600, 300}, {100, 100}, kBlue);
  hidden->node()->SetActive(false);
  Frame();
  // Over spans 250..350 and Under 200..400, so (300, 300) lies in both and shows the canvas order,
  // while (230, 300) lies in Under only and proves that it was drawn at all.
  ExpectProbes(*this, {{300, 300, kGreen}, {230, 300, kRed}, {600, 300, kBlack}}, "canvas order");
}

TEST_F(RendererTest, TintModulatesTheSprite) {
  auto marker = Marker();
  // The tint multiplies each channel of the sprite. The 64 texels are drawn over 128 pixels, so
  // the 16-texel green corner covers x 336..368, y 432..464. Its red and blue are 0 and the tint's
  // green is 0, which leaves black there.
  Image* img = Solid(canvas, "Tinted", {400, 400}, {128, 128}, kRed);
  img->sprite = marker;
  Frame();
  // Local layout of the 128x128 image: x 336..464, y 336..464 (y up); marker corner at top-left.
  ExpectProbes(*this,
               {{360, 380, kRed},                        // white half, tinted red
                {440, 380, {0.078f, 0, 0, 1}},           // dark half times red
                {345, 455, kBlack}},                     // green corner times red
               "tint");
}

TEST_F(RendererTest, FillAmountCutsHorizontallyAndVertically) {
  struct Case {
    FillMethod method;
    int origin;
    std::vector<Probe> probes;
  };
  // A 200x100 bar centred at (960, 540): x 860..1060, y 490..590; 30% filled.
  const std::vector<Case> cases = {
      {FillMethod::Horizontal, 0, {{870, 540, kGreen}, {910, 540, kGreen}, {930, 540, kBlack}, {1050, 540, kBlack}}},
      {FillMethod::Horizontal, 1, {{870, 540, kBlack}, {990, 540, kBlack}, {1030, 540, kGreen}, {1050, 540, kGreen}}},
      {FillMethod::Vertical, 0, {{960, 495, kGreen}, {960, 515, kGreen}, {960, 525, kBlack}, {960, 585, kBlack}}},
      {FillMethod::Vertical, 1, {{960, 495, kBlack}, {960, 555, kBlack}, {960, 565, kGreen}, {960, 585, kGreen}}},
  };
  Image* bar = Solid(canvas, "Bar", {960, 540}, {200, 100}, kGreen);
  bar->type = ImageType::Filled;
  // 30% is 60 pixels of the width or 30 of the height. Origin 0 fills from the left or the bottom
  // (x 860..920, y 490..520), origin 1 from the right or the top (x 1000..1060, y 560..590). The
  // inner probes sit 5 to 10 pixels on either side of those edges.
  bar->fillAmount = 0.3f;
  for (const Case& c : cases) {
    bar->fillMethod = c.method;
    bar->fillOrigin = c.origin;
    Frame();
    ExpectProbes(*this, c.probes, c.method == FillMethod::Horizontal ? "horizontal fill" : "vertical fill");
  }
}

TEST_F(RendererTest, RotationAndMirroringMoveTheMarkerCorner) {
  auto marker = Marker();
  Image* img = Solid(canvas, "Img", {960, 540}, {128, 128}, kWhite);
  img->sprite = marker;
  struct Case {
    const char* what;
    float rotation;
    Vec3 scale;
    Vec2 corner;  // where the green corner lands (screen, y up)
    Vec2 white;   // a point of the white half
    Vec2 dark;    // a point of the dark half
  };
  // Unrotated, the image spans x 896..1024, y 476..604, with the green corner in x 896..928, y
  // 572..604. Mirroring reflects x about 960, so 905 becomes 1015; flipping reflects y about 540,
  // so 585 becomes 495. Rotation is counter-clockwise: at 90 the top-left corner goes to the
  // bottom-left and the white left half becomes the bottom half.
  const std::vector<Case> cases = {
      {"plain", 0, {1, 1, 1}, {905, 585}, {920, 520}, {1000, 520}},
      {"mirrored", 0, {-1, 1, 1}, {1015, 585}, {1000, 520}, {920, 520}},
      {"upside down", 0, {1, -1, 1}, {905, 495}, {920, 560}, {1000, 560}},
      {"rotated 90", 90, {1, 1, 1}, {905, 495}, {1000, 500}, {1000, 580}},
  };
  // Each case sets both rotation and scale, since the one image is reused and would otherwise keep
  // the values of the case before.
  for (const Case& c : cases) {
    img->node()->SetLocalRotation(c.rotation);
    img->node()->SetLocalScale(c.scale);
    Frame();
    ExpectProbes(*this,
                 {{static_cast<int>(c.corner.x), static_cast<int>(c.corner.y), kMarkerGreen},
                  {static_cast<int>(c.white.x), static_cast<int>(c.white.y), kWhite},
                  {static_cast<int>(c.dark.x), static_cast<int>(c.dark.y), {0.078f, 0.078f, 0.078f, 1}}},
                 c.what);
  }
}

TEST_F(RendererTest, MaskClipsChildrenToItsRectangle) {
  Image* frame = Solid(canvas, "Frame", {600, 600}, {200, 200}, kBlue);
  Mask* mask = frame->node()->AddComponent<Mask>();
  // A child twice as wide as the mask, and a grandchild entirely outside it.
  Node* wide = Solid(frame->node(), "Wide", {600, 600}, {400, 100}, kRed)->node();
  // Placed at x and y 760..800, beyond the mask's 500..700 on both axes. As a child of Wide it
  // shows that clipping reaches the whole subtree and not only direct children.
  Solid(wide, "Outside", {780, 780}, {40, 40}, kGreen);
  Frame();
  ExpectProbes(*this, {{600, 600, kRed}, {690, 600, kRed}, {710, 600, kBlack}, {490, 600, kBlack},
                       {600, 680, kBlue}, {780, 780, kBlack}},
               "masked");
  // Hiding the graphic removes the frame's own blue, but its rectangle goes on clipping the
  // children.
  mask->showMaskGraphic = false;
  Frame();
  ExpectProbes(*this, {{600, 680, kBlack}, {690, 600, kRed}}, "mask graphic hidden");
  // A disabled mask neither clips nor hides its graphic: the blue comes back although
  // showMaskGraphic is still false.
  mask->SetEnabled(false);
  Frame();
  ExpectProbes(*this, {{780, 600, kRed}, {780, 780, kGreen}, {600, 680, kBlue}}, "mask off");
}

TEST_F(RendererTest, TextDrawsInTheFontAndIsCached) {
  Node* n = Place(canvas, "Label", {960, 540}, {800, 200});
  auto* text = n->AddComponent<Text>();
  text->text = "汉字 Hanzi";
  text->fontSize = 96;
  text->color = kGreen;
  Frame();
  // Some pixels of the label are the text colour; none lie outside its rectangle.
  int lit = 0, outside = 0;
  // The scan reaches past the label's rectangle, x 560..1360 and y 440..640, on all four sides, so
  // that stray pixels can be counted as well.
  for (int x = 500; x < 1420; x += 4)
    for (int y = 400; y < 680; y += 4) {
      bool green = Near(renderer->ReadPixel(x, y), kGreen, 0.2f);
      if (!green) continue;
      if (x < 560 || x > 1360 || y < 440 || y > 640) ++outside;
      else ++lit;
      // Leaves only the inner loop. Once enough pixels are found, later columns stop at their
      // first green one, but they are still visited, including those to the right of the label.
      if (lit > 20) break;
    }
  EXPECT_GT(lit, 20);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(renderer->cachedTextCount(), 1u);
  Frame();
  EXPECT_EQ(renderer->cachedTextCount(), 1u) << "an unchanged label is not rendered again";
  text->text = "改了";
  Frame();
  // The count grows to 2, so the entry for the old text is still held in the frame after the
  // change.
  EXPECT_EQ(renderer->cachedTextCount(), 2u);
}

TEST_F(RendererTest, TextOutlineEdgesTheGlyphsFromTheSameCachedText) {
  // On yellow, a blended glyph border runs between white and yellow and keeps red at 1, while
  // kEdge has red 0.2. Softened glyph borders therefore cannot count as outline.
  constexpr Color kYellow{1, 235 / 255.0f, 4 / 255.0f, 1}, kEdge{0.2f, 0.1f, 0.05f, 1};
  Place(canvas, "Back", {960, 540}, {800, 200})->AddComponent<Image>()->color = kYellow;
  auto* text = Place(canvas, "Label", {960, 540}, {800, 200})->AddComponent<Text>();
  text->text = "seen 见过";
  text->fontSize = 96;
  text->color = kWhite;
  // White fill pixels, and dark edge pixels that lie next to a fill pixel.
  auto count = [&](int& fill, int& edge) {
    fill = edge = 0;
    for (int x = 560; x < 1360; x += 2)
      for (int y = 440; y < 640; y += 2) {
        Color c = renderer->ReadPixel(x, y);
        if (Near(c, kWhite, 0.1f)) ++fill;
        if (!Near(c, kEdge, 0.1f)) continue;
        bool by_fill = false;
        // Looks up to 6 pixels away along both axes, a little more than the outline width of 4 set
        // below, so blended pixels between edge and fill do not hide the neighbour.
        for (int d : {-6, -4, -2, 2, 4, 6})
          by_fill = by_fill || Near(renderer->ReadPixel(x + d, y), kWhite, 0.1f) ||
                    Near(renderer->ReadPixel(x, y + d), kWhite, 0.1f);
        if (by_fill) ++edge;
      }
  };
  int fill = 0, edge = 0;
  Frame();
  count(fill, edge);
  EXPECT_GT(fill, 50);
  EXPECT_EQ(edge, 0) << "no outline asked for";

  text->outlineColor = kEdge;
  text->outlineWidth = 4;
  Frame();
  // Kept apart from `fill`, which still holds the count taken without an outline and is the
  // measure for the comparison below.
  int outlined_fill = 0;
  count(outlined_fill, edge);
  EXPECT_GT(edge, 50);
  EXPECT_GT(outlined_fill, fill / 2) << "the outline lies around the glyphs, not over them";
  EXPECT_EQ(renderer->cachedTextCount(), 1u) << "the outline reuses the rendered text";

  text->color.a = 0;
  Frame();
  count(fill, edge);
  EXPECT_EQ(edge, 0) << "a hidden label hides its outline";
}

TEST_F(RendererTest, RawImageShowsPartOfItsTexture) {
  auto texture = Marker()->texture();
  Node* n = Place(canvas, "Raw", {400, 400}, {100, 100});
  auto* raw = n->AddComponent<RawImage>();
  raw->texture = texture;
  // The probes lie on both sides of the image's centre at x 400. Drawn whole, the texture would be
  // white at x 360; with u running from 0.5 to 1, both probes are dark.
  raw->uvRect = {0.5f, 0, 0.5f, 1};  // the dark right half only
  Frame();
  ExpectProbes(*this, {{360, 400, {0.078f, 0.078f, 0.078f, 1}}, {440, 400, {0.078f, 0.078f, 0.078f, 1}}},
               "raw image");
}

TEST_F(RendererTest, ScreenshotWritesTheLogicalScreenAsPng) {
  Solid(canvas, "Corner", {50, 50}, {100, 100}, kRed);
  Frame();
  std::string path = ::testing::TempDir() + "/shot.png";
  Status s = renderer->Screenshot(path);
  ASSERT_TRUE(s) << s.error();
  auto png = Texture::Load(path);
  ASSERT_TRUE(png) << png.error();
  // Row 0 of the loaded picture is the top, while screen y counts from the bottom, so screen y 50
  // is row 1080 - 1 - 50 = 1029.
  EXPECT_EQ(png.value()->width(), 1920);
  EXPECT_EQ(png.value()->height(), 1080);
  // Bottom-left on screen is the last rows of the image.
  EXPECT_TRUE(Near(png.value()->GetPixel(50, 1080 - 1 - 50), kRed));
  EXPECT_TRUE(Near(png.value()->GetPixel(150, 1080 - 1 - 50), kBlack));
  // A folder that does not exist makes the call return a failed Status.
  EXPECT_FALSE(renderer->Screenshot("/nonexistent-dir/x/shot.png"));
}

}  // namespace
}  // namespace platform::testing
