// Pictures are measured from their headers before anything is decoded: one too large on a side,
// or one that would take its package's pictures past their bound, is refused on every way a
// picture is loaded, with a log line, and costs no memory.
//
// fixtures/pictures.zip holds headers only (a PNG signature, IHDR and IEND; a JPEG SOI, frame
// header and EOI) of 20000x20000, 4097x16 and five 4096x4096 pictures, bytes with no header, and
// one real 4x4 PNG; made with Python's zlib and zipfile.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "PresentTestSupport.h"
#include "platform/Log.h"
#include "platform/Package.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(TAVI_SOURCE_DIR) + "/tests/platform/fixtures/" + name; }

// The process's peak resident memory so far, in MiB.
long PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class PictureSizeTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    auto p = Package::Open(Fixture("pictures.zip"));
    ASSERT_TRUE(p) << p.error();
    package = p.value();
  }

 public:
  std::string Bytes(const std::string& name) {
    auto bytes = package->LoadBytes(name, AssetKind::Sprite);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? bytes.value() : std::string();
  }
  std::shared_ptr<Package> package;
};

// Each way of loading a picture, given the entry's name in the fixture package.
struct LoadPath {
  const char* name;
  std::function<std::string(PictureSizeTest&, const std::string& entry)> load;  // "" when loaded
};

std::string ErrorOf(const Result<std::shared_ptr<Texture>>& r) { return r ? std::string() : r.error(); }

const std::vector<LoadPath>& LoadPaths() {
  static const std::vector<LoadPath> paths = {
      {"Texture::Decode", [](PictureSizeTest& t, const std::string& e) { return ErrorOf(Texture::Decode(t.Bytes(e), e)); }},
      {"Texture::DecodeInBackground",
       [](PictureSizeTest& t, const std::string& e) { return ErrorOf(Texture::DecodeInBackground(t.Bytes(e), e)); }},
      {"Package::LoadSprite",
       [](PictureSizeTest& t, const std::string& e) {
         auto s = t.package->LoadSprite(e);
         return s ? std::string() : s.error();
       }},
      {"Resources::LoadSprite",
       [](PictureSizeTest& t, const std::string& e) {
         const std::string saved = Resources::Root();
         const fs::path root = fs::path(::testing::TempDir()) / ("picture-size-resources-" + e);
         fs::create_directories(root);
         std::ofstream(root / e, std::ios::binary) << t.Bytes(e);
         Resources::SetRoot(root.string());
         auto s = Resources::LoadSprite(fs::path(e).stem().string());
         Resources::SetRoot(saved);
         return s ? std::string() : s.error();
       }},
      {"Texture::Load",
       [](PictureSizeTest& t, const std::string& e) {
         const fs::path file = fs::path(::testing::TempDir()) / ("picture-size-" + e);
         std::ofstream(file, std::ios::binary) << t.Bytes(e);
         return ErrorOf(Texture::Load(file.string()));
       }},
  };
  return paths;
}

TEST_F(PictureSizeTest, PicturesLargerThanTheLimitAreRefusedBeforeDecodingOnEveryPath) {
  struct Case {
    const char* entry;
    const char* error;  // in the result and in the log
  };
  const Case cases[] = {
      {"huge.png", "refused before decoding: 20000x20000 is larger than 4096x4096"},
      {"huge.jpg", "refused before decoding: 20000x20000 is larger than 4096x4096"},
      // A quarter of a MiB of pixels, but wider than any picture may be.
      {"wide.png", "refused before decoding: 4097x16 is larger than 4096x4096"},
      {"nosize.png", "not a PNG, JPEG or BMP picture (no size in its header)"},
  };
  const long before = PeakRssMiB();
  for (const Case& c : cases) {
    for (const LoadPath& path : LoadPaths()) {
      SCOPED_TRACE(std::string(c.entry) + " by " + path.name);
      ScopedLogCapture log;
      std::string error = path.load(*this, c.entry);
      EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
      EXPECT_TRUE(log.Contains(c.error)) << "no log line for the refused picture";
    }
  }
  EXPECT_EQ(Texture::PendingDecodes(), 0) << "a refused picture went to a decoder";
  // Decoded, one 20000x20000 picture alone is 1.5 GiB of pixels.
  const long after = PeakRssMiB();
  ::testing::Test::RecordProperty("peak_rss_mib_before", static_cast<int>(before));
  ::testing::Test::RecordProperty("peak_rss_mib_after", static_cast<int>(after));
  std::printf("peak RSS before the refused pictures: %ld MiB, after: %ld MiB\n", before, after);
  EXPECT_LT(after - before, 64) << "peak RSS grew from " << before << " to " << after << " MiB";
}

TEST_F(PictureSizeTest, PicturesWithinTheLimitStillLoadOnEveryPath) {
  for (const LoadPath& path : LoadPaths()) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(path.load(*this, "small.png"), "");
  }
  auto t = Texture::Decode(Bytes("small.png"), "small");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t.value()->width(), 4);
  EXPECT_TRUE(Near(t.value()->GetPixel(3, 3), {200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1}));
}

// Five 4096x4096 pictures are 320 MiB of pixels; a package's pictures may take 256 MiB together.
TEST_F(PictureSizeTest, APackagesPicturesTogetherStayWithinTheirBound) {
  ASSERT_EQ(Package::kMaxPictureBytes, 256u << 20);
  ScopedLogCapture log;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "big" + std::to_string(i) + ".png";
    auto s = package->LoadSprite(name);
    ASSERT_TRUE(s) << name << ": " << s.error();
    // Large pictures wait for their first draw: nothing of them is decoded here.
    EXPECT_EQ(s.value()->texture()->width(), 4096);
  }
  auto fifth = package->LoadSprite("big4.png");
  ASSERT_FALSE(fifth) << "the fifth 64 MiB picture was let through";
  const std::string why = "refused before decoding: its 64 MiB of pixels would take the package's pictures past 256 MiB";
  EXPECT_NE(fifth.error().find(why), std::string::npos) << fifth.error();
  EXPECT_TRUE(log.Contains(why));
  // A picture already counted is not counted again when a screen loads it once more; the four
  // fill the bound exactly, so not even 64 more bytes fit.
  EXPECT_TRUE(package->LoadSprite("big0.png"));
  EXPECT_FALSE(package->LoadSprite("small.png"));
  // The bound is the package's: the same pictures in another package are counted afresh.
  auto other = Package::Open(Fixture("pictures.zip"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other.value()->LoadSprite("big4.png"));
}

}  // namespace
}  // namespace platform::testing
