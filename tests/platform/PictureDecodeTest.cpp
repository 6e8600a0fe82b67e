// Pictures decoded in the background and pictures that let their pixels go: what reaches the
// screen, frame by frame, and what is read from their pixels.
#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <thread>

#include "PresentTestSupport.h"
#include "platform/Mask.h"
#include "platform/Package.h"

namespace platform::testing {
namespace {

// Checks that a picture whose pixels arrive late, or have been dropped, still draws and reads
// correctly. The tests place a picture on the canvas and step frames through two renderers: the
// base fixture's `renderer`, which may repaint only part of the screen, and `full`, which repaints
// it whole, so a difference between their frames exposes a spot left stale. A texture's state is
// followed through pending() and keptSurface(), and the static PendingDecodes() count tells when
// background work has drained. The number of frames run before a check matters, because hand-over
// and release happen as frames pass.
std::string Fixture(const std::string& name) { return std::string(TAVI_SOURCE_DIR) + "/tests/platform/fixtures/" + name; }

class PictureDecodeTest : public ScreenTest {
 protected:
  // The base class goes first. An ASSERT here returns early and gtest then skips the test body but
  // still runs TearDown, so `full` may be null there.
  void SetUp() override {
    ScreenTest::SetUp();
    auto r = Renderer::CreateHeadless();
    ASSERT_TRUE(r) << r.error();
    full = std::move(r.value());
    // With nothing carried over from the previous frame, this renderer's output can serve as the
    // reference for `renderer`.
    full->SetRedraw(Renderer::Redraw::Everything);
    auto p = Package::Open(Fixture("good.zip"));
    ASSERT_TRUE(p) << p.error();
    package = p.value();
  }
  void TearDown() override {
    // Released before the base class tears down, the reverse of the order in SetUp. Resetting a
    // null pointer does nothing, so a failed SetUp is fine.
    full.reset();
    ScreenTest::TearDown();
  }

  // A frame drawn by both renderers: ours redraws what changed, `full` everything.
  void Frame() {
    // One step serves both renders, so the two frames show the same state of the scene and can be
    // compared byte for byte.
    app.Step(1.0 / 60);
    renderer->Render(app);
    full->Render(app);
  }
  // Frames until every background decode is handed over (the decode itself runs on a worker).
  void FramesUntilDecoded() {
    // The sleep of at least 1 ms a round gives the workers some two seconds or more, and the limit
    // of 2000 turns a lost decode into a failure instead of a hang. With nothing pending the loop
    // is skipped.
    for (int i = 0; i < 2000 && Texture::PendingDecodes() > 0; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal failure here leaves only this helper; the test that called it carries on.
    ASSERT_EQ(Texture::PendingDecodes(), 0) << "a decode never came back";
    // One more frame, so both renderers draw with whatever the last round handed over.
    Frame();
  }
  // The comparison is exact, with no tolerance. It says only that the two frames agree, so a test
  // that needs the picture to be visible must probe a pixel as well.
  void ExpectSameFrames(const char* what) {
    std::vector<std::uint8_t> ours, everything;
    ASSERT_TRUE(renderer->CopyFrame(ours));
    ASSERT_TRUE(full->CopyFrame(everything));
    EXPECT_TRUE(ours == everything) << what << ": the frame differs from a full redraw";
  }
  // The picture as decoded at once, for comparing pixels.
  std::shared_ptr<Texture> Reference(const std::string& name) {
    auto bytes = package->LoadBytes(name, AssetKind::Sprite);
    EXPECT_TRUE(bytes) << bytes.error();
    auto t = Texture::Decode(bytes.value(), name);
    EXPECT_TRUE(t) << t.error();
    return t.value();
  }
  // Sizes are checked first because the loops use the bounds of `want` for both textures.
  // Mismatches are counted, so a wrong 64x64 picture gives one failure rather than up to 4096.
  // GetPixel ends a texture's pending state, so checks of that state belong before this call
  // unless the change itself is being tested.
  static void ExpectSamePixels(const Texture& got, const Texture& want, const std::string& what) {
    ASSERT_EQ(got.width(), want.width()) << what;
    ASSERT_EQ(got.height(), want.height()) << what;
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x)
        if (!(got.GetPixel(x, y) == want.GetPixel(x, y))) ++differing;
    EXPECT_EQ(differing, 0) << what;
  }

  // Counts as a second holder of copies: while it exists, a texture keeps its pixels until this
  // renderer has drawn it too. Frame() and ExpectSameFrames() use it unchecked, so neither may be
  // called while it is null.
  std::unique_ptr<Renderer> full;
  std::shared_ptr<Package> package;
};

TEST_F(PictureDecodeTest, APendingPictureDrawsNothingThenAppearsAndIsRepainted) {
  Solid(canvas, "Backdrop", {960, 540}, {1920, 1080}, {0.2f, 0.3f, 0.4f, 1});
  FramesUntilDecoded();  // the backdrop settles
  // Sampled where the centre of the picture will be, to tell later whether anything was drawn over
  // the backdrop.
  Color backdrop = renderer->ReadPixel(100, 100);

  auto sprite = package->LoadSprite("words/cat/pic.png");
  ASSERT_TRUE(sprite) << sprite.error();
  const auto& texture = sprite.value()->texture();
  EXPECT_EQ(texture->width(), 64) << "the size is known from the header at once";
  EXPECT_EQ(texture->height(), 64);
  Solid(canvas, "Picture", {100, 100}, {64, 64}, {1, 1, 1, 1})->sprite = sprite.value();
  // Drawn before any frame could hand the pixels over: nothing where the picture goes.
  ASSERT_TRUE(texture->pending());
  // Rendered without Frame(), so no app.Step runs between the load and this draw.
  renderer->Render(app);
  full->Render(app);
  EXPECT_TRUE(renderer->ReadPixel(100, 100) == backdrop) << Show(renderer->ReadPixel(100, 100));
  ExpectSameFrames("pending");

  FramesUntilDecoded();
  EXPECT_FALSE(texture->pending());
  // This proves only that something covered the backdrop; the picture's actual pixels are compared
  // at the end of the test.
  EXPECT_FALSE(renderer->ReadPixel(100, 100) == backdrop) << "the picture never appeared";
  ExpectSameFrames("handed over");
  EXPECT_EQ(texture->keptSurface(), nullptr) << "both renderers hold copies: the pixels should be gone";
  ExpectSamePixels(*texture, *Reference("words/cat/pic.png"), "pixels decoded again after being let go");
}

TEST_F(PictureDecodeTest, PixelsReadFromAPendingOrReleasedPictureAreThePictures) {
  auto want = Reference("words/cat/pic.png");
  struct Case {
    const char* what;
    // Called once the picture is on the canvas, since the last case needs both renderers to draw
    // it before its pixels can go.
    std::function<void(const Texture&)> before;  // brings the texture into the state read
  };
  const std::vector<Case> cases = {
      {"read at once, still pending", [](const Texture&) {}},
      {"read after a frame (a worker may be decoding)", [&](const Texture&) { Frame(); }},
      {"read after both renderers took copies", [&](const Texture& t) {
         FramesUntilDecoded();
         EXPECT_EQ(t.keptSurface(), nullptr);
       }},
  };
  for (const Case& c : cases) {
    // Walks from the last child to the first, so removing one does not shift those still to be
    // visited: with two children it takes index 1, then 0.
    for (size_t i = canvas->childCount(); i > 0; --i) app.DestroyImmediate(canvas->GetChild(i - 1));
    auto sprite = package->LoadSprite("words/cat/pic.png");
    ASSERT_TRUE(sprite) << sprite.error();
    Solid(canvas, "Picture", {100, 100}, {64, 64}, {1, 1, 1, 1})->sprite = sprite.value();
    const Texture& t = *sprite.value()->texture();
    c.before(t);
    ExpectSamePixels(t, *want, c.what);
    EXPECT_FALSE(t.pending()) << c.what << ": reading the pixels takes them";
  }
}

// Copies belong to the renderer that made them, so one created after the release cannot borrow
// them and needs the picture's pixels afresh.
TEST_F(PictureDecodeTest, ARendererMadeLaterGetsThePixelsAgain) {
  full.reset();  // one renderer: its copy alone lets the pixels go
  auto sprite = package->LoadSprite("words/cat/pic.png");
  ASSERT_TRUE(sprite);
  Solid(canvas, "Picture", {100, 100}, {64, 64}, {1, 1, 1, 1})->sprite = sprite.value();
  // The same wait as FramesUntilDecoded(), written out because Frame() would dereference `full`,
  // which is null here.
  for (int i = 0; i < 2000 && Texture::PendingDecodes() > 0; ++i) {
    app.Step(1.0 / 60);
    renderer->Render(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  app.Step(1.0 / 60);
  renderer->Render(app);
  ASSERT_EQ(sprite.value()->texture()->keptSurface(), nullptr);

  auto later = Renderer::CreateHeadless();
  ASSERT_TRUE(later) << later.error();
  full = std::move(later.value());
  full->SetRedraw(Renderer::Redraw::Everything);
  // A single frame with no wait for a decode: the new renderer has to show the picture in its very
  // first frame.
  Frame();
  ExpectSameFrames("a renderer made after the pixels were let go");
  // Matching frames could both be black at this spot, so the centre of the picture is probed too.
  EXPECT_FALSE(Near(full->ReadPixel(100, 100), Color{0, 0, 0, 1})) << "the new renderer drew nothing";
}

TEST_F(PictureDecodeTest, PixelsWrittenInPlaceAreKept) {
  auto sprite = package->LoadSprite("words/cat/pic.png");
  ASSERT_TRUE(sprite);
  Solid(canvas, "Picture", {100, 100}, {64, 64}, {1, 1, 1, 1})->sprite = sprite.value();
  FramesUntilDecoded();
  Texture& t = *sprite.value()->texture();
  // Writing starts from the released state, so the first SetPixel finds no pixels in memory.
  ASSERT_EQ(t.keptSurface(), nullptr);
  const Color red{1, 0, 0, 1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) t.SetPixel(x, y, red);
  t.Apply();
  // Only `renderer` needs this, as `full` repaints everything anyway.
  renderer->Invalidate();
  // Two frames let both renderers copy the written pixels, after which an unwritten picture would
  // have let them go.
  Frame();
  Frame();
  EXPECT_NE(t.keptSurface(), nullptr) << "written pixels have no source to decode again from";
  EXPECT_TRUE(t.GetPixel(3, 3) == red);
  // Top-left texel of a 64x64 picture centred at (100, 100), screen y up.
  EXPECT_TRUE(Near(renderer->ReadPixel(70, 129), red)) << Show(renderer->ReadPixel(70, 129));
  ExpectSameFrames("after writing pixels");
  auto solid = Texture::Solid(4, 4, 0x00ff00ff, "green");
  Solid(canvas, "Green", {300, 300}, {4, 4}, {1, 1, 1, 1})->sprite = Sprite::Of(solid);
  Frame();
  EXPECT_NE(solid->keptSurface(), nullptr) << "a plain texture keeps its pixels";
}

TEST_F(PictureDecodeTest, ALargePictureIsDecodedWhenFirstDrawnAndLetsGoWhenHiddenAgain) {
  // 1024x1024 (4 MiB decoded), encoded as PNG here.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 1024, 1024, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_TRUE(s);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 30, 160, 90, 255));
  // 8 MiB is twice the size of the raw pixels, ample for a PNG of one flat colour.
  std::vector<char> buffer(8 << 20);
  SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
  // The final 0 tells SDL_image not to close `rw`, which is still needed to learn how much was
  // written.
  ASSERT_EQ(IMG_SavePNG_RW(s, rw, 0), 0) << IMG_GetError();
  std::string png(buffer.data(), static_cast<size_t>(SDL_RWtell(rw)));
  SDL_RWclose(rw);
  SDL_FreeSurface(s);
  const Color green{30 / 255.0f, 160 / 255.0f, 90 / 255.0f, 1};

  auto made = Texture::DecodeInBackground(png, "large");
  ASSERT_TRUE(made) << made.error();
  auto texture = made.value();
  EXPECT_EQ(texture->width(), 1024);
  Image* img = Solid(canvas, "Large", {960, 540}, {1024, 1024}, {1, 1, 1, 1});
  img->sprite = Sprite::Of(texture);
  // Hidden before the first frame, so no draw can start the decode.
  img->node()->SetActive(false);
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(texture->keptSurface(), nullptr) << "a hidden large picture should not be decoded";
  EXPECT_FALSE(texture->pending());

  // Drawn once and hidden before its pixels came: they go a few frames after arriving.
  img->node()->SetActive(true);
  // Exactly one frame: with more, the decode might already be handed over and pending() would be
  // false.
  Frame();
  EXPECT_TRUE(texture->pending()) << "first drawn: decoded in the background, not in the frame";
  EXPECT_FALSE(Near(renderer->ReadPixel(960, 540), green)) << "drawn before its pixels came";
  img->node()->SetActive(false);
  // Hand-over does not depend on the picture being visible, so this drains the decode that the
  // single draw started.
  FramesUntilDecoded();
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(texture->keptSurface(), nullptr) << "handed over while hidden: the pixels should go";

  img->node()->SetActive(true);
  Frame();
  EXPECT_TRUE(texture->pending()) << "shown: decoded in the background again";
  FramesUntilDecoded();
  ExpectSameFrames("large picture shown");
  EXPECT_TRUE(Near(renderer->ReadPixel(960, 540), green)) << Show(renderer->ReadPixel(960, 540));
  EXPECT_EQ(texture->keptSurface(), nullptr) << "both renderers hold copies";

  // Once on screen it never vanishes: new copies are made from pixels decoded at once.
  texture->Apply();
  Frame();
  // One frame after being shown again the texture was still pending; here it must not be, or the
  // picture would have blinked out while a worker decoded it.
  EXPECT_FALSE(texture->pending());
  ExpectSameFrames("after Apply");
  EXPECT_TRUE(Near(renderer->ReadPixel(960, 540), green)) << Show(renderer->ReadPixel(960, 540));
  ExpectSamePixels(*texture, *Texture::Decode(png, "large").value(), "pixels read back");
}

TEST_F(PictureDecodeTest, APictureNotOnScreenHoldsNoCopyAndOneNeverDrawnLetsItsPixelsGo) {
  // Decoded at once: the pixels stay until every renderer has its copy, so whether they are
  // still kept tells whether a renderer copied them.
  auto bytes = package->LoadBytes("words/cat/pic.png", AssetKind::Sprite);
  ASSERT_TRUE(bytes) << bytes.error();
  Image* frame = Solid(canvas, "Frame", {1000, 500}, {400, 300}, {0.1f, 0.1f, 0.1f, 1});
  // The frame covers x 800..1200 and y 350..650, and its children are clipped to that.
  frame->node()->AddComponent<Mask>();
  struct Case {
    const char* what;
    Node* parent;
    Vec2 centre;
    bool copied;
  };
  // Pictures are 64 wide, reaching 32 each side of the centre: x = -100 gives -132..-68, wholly
  // off screen, while x = 10 gives -22..42, partly on. Under the mask, 1300 gives 1268..1332, past
  // the frame's edge at 1200.
  const Case cases[] = {
      {"off the left edge", canvas, {-100, 500}, false},
      {"below the screen", canvas, {700, -40}, false},
      {"outside its mask", frame->node(), {1300, 500}, false},
      {"half on screen", canvas, {10, 500}, true},
      {"inside its mask", frame->node(), {1000, 500}, true},
  };
  for (const Case& c : cases) {
    auto texture = Texture::Decode(bytes.value(), c.what);
    ASSERT_TRUE(texture) << texture.error();
    Image* img = Solid(c.parent, c.what, c.centre, {64, 64}, {1, 1, 1, 1});
    img->sprite = Sprite::Of(texture.value());
    // One frame is enough, as Texture::Decode leaves nothing to wait for.
    Frame();
    EXPECT_EQ(texture.value()->keptSurface() == nullptr, c.copied) << c.what;
    ExpectSameFrames(c.what);
    app.DestroyImmediate(img->node());
  }

  // Decoded in the background and not drawn (hidden): the pixels go a few frames after they came,
  // and come back, in the background, when it is shown.
  auto sprite = package->LoadSprite("words/cat/pic.png");
  ASSERT_TRUE(sprite) << sprite.error();
  const auto& texture = sprite.value()->texture();
  Image* img = Solid(canvas, "Hidden", {300, 300}, {64, 64}, {1, 1, 1, 1});
  img->sprite = sprite.value();
  img->node()->SetActive(false);
  // Unlike the large picture, this small one is decoded without having been drawn, so its pixels
  // do arrive while it is hidden.
  FramesUntilDecoded();
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(texture->keptSurface(), nullptr) << "a picture never drawn should not keep its pixels";
  img->node()->SetActive(true);
  Frame();
  EXPECT_TRUE(texture->pending()) << "shown: decoded in the background again";
  FramesUntilDecoded();
  ExpectSameFrames("shown after letting its pixels go");
  ExpectSamePixels(*texture, *Reference("words/cat/pic.png"), "pixels decoded again");
}

}  // namespace
}  // namespace platform::testing
