// Packages and built-in resources: found by name and kind; damaged or missing ones are error values.
#include "PresentTestSupport.h"
#include "platform/AudioDevice.h"
#include "platform/Package.h"

namespace platform::testing {
namespace {

std::string Fixture(const std::string& name) { return std::string(TAVI_SOURCE_DIR) + "/tests/platform/fixtures/" + name; }

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { UseHeadlessEnvironment(); }
};

TEST_F(PackageTest, FindsAssetsByNameAndKind) {
  auto p = Package::Open(Fixture("good.zip"));
  ASSERT_TRUE(p) << p.error();
  // A null entry means the lookup must fail; otherwise it is the exact name Find has to return, in
  // the package's own spelling, however the name was asked for.
  struct Case { std::string name; AssetKind kind; const char* entry; };
  const std::vector<Case> cases = {
      {"words/cat/pic.png", AssetKind::Sprite, "words/cat/pic.png"},
      {"WORDS/Cat/Pic.png", AssetKind::Sprite, "words/cat/pic.png"},  // letter case differs
      {"words/cat/pic", AssetKind::Sprite, "words/cat/pic.png"},      // no extension
      {"words/cat/aud_en", AssetKind::AudioClip, "words/cat/aud_en.wav"},
      {"words/contents/contents.json", AssetKind::Text, "words/contents/contents.json"},
      {"Home", AssetKind::Scene, "Home.scene.json"},
      {"words/cat/pic", AssetKind::AudioClip, nullptr},  // wrong kind
      {"words/dog/pic.png", AssetKind::Sprite, nullptr},
      {"words/", AssetKind::Bytes, nullptr},              // folders are no assets
  };
  for (const Case& c : cases) {
    // Find gives a name, not contents, and has no error text to offer: a miss is an empty
    // optional. The loads below return results that carry an error.
    auto found = p.value()->Find(c.name, c.kind);
    if (c.entry) {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(*found, c.entry);
    } else {
      EXPECT_FALSE(found) << c.name << " -> " << found.value_or("");
    }
  }
  // The text is compared whole, including the Chinese character, so a change of encoding or an
  // extra newline at the end would fail here.
  auto text = p.value()->LoadText("words/contents/contents.json");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(), "{\"1\": {\"en\": \"cat\", \"zh\": \"猫\"}}");
  auto sprite = p.value()->LoadSprite("words/cat/pic.png");
  ASSERT_TRUE(sprite) << sprite.error();
  EXPECT_EQ(sprite.value()->texture()->width(), 64);
  // Colours are floats from 0 to 1, so a stored green of 200 reads as about 0.784. The tolerance
  // of 0.01 allows about two and a half levels of 255.
  EXPECT_NEAR(sprite.value()->texture()->GetPixel(2, 2).g, 200 / 255.0f, 0.01);
  auto missing = p.value()->LoadSprite("words/dog/pic.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("words/dog/pic.png"), std::string::npos) << missing.error();
}

TEST_F(PackageTest, ClipsComeDecoded) {
  std::string error;
  // The device is held in a local declared before the package and the clip, so it is open when the
  // clip is loaded and is destroyed after them.
  auto device = test_kit::OpenHeadlessAudio(&error);
  ASSERT_TRUE(device) << error;
  auto p = Package::Open(Fixture("good.zip"));
  ASSERT_TRUE(p);
  auto clip = p.value()->LoadClip("words/cat/aud_en.wav");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_NEAR(clip.value()->length(), 0.25, 0.01);
}

TEST_F(PackageTest, BrokenPackagesAreErrors) {
  struct Case { std::string file; const char* fragment; };
  // A file that is absent, one cut short and one of another format share the same wording, so a
  // caller can't tell them apart by the message. What it does get is the file name, checked below.
  const std::vector<Case> cases = {
      {"does-not-exist.zip", "cannot open"},
      {"truncated.zip", "cannot open"},
      {"not-a-zip.zip", "cannot open"},
  };
  for (const Case& c : cases) {
    auto p = Package::Open(Fixture(c.file));
    ASSERT_FALSE(p) << c.file;
    EXPECT_NE(p.error().find(c.fragment), std::string::npos) << p.error();
    EXPECT_NE(p.error().find(c.file), std::string::npos) << p.error();
  }
  // ReadFile doesn't look at the contents, so reading a truncated package succeeds. The refusal
  // has to come from FromBytes, which must detect the damage without a file behind it.
  auto bytes = Resources::ReadFile(Fixture("truncated.zip"));
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(Package::FromBytes(bytes.value(), "download"));
}

TEST_F(PackageTest, DamagedEntryIsAnErrorNotGarbage) {
  // The directory is intact, one entry's data has a flipped byte.
  auto p = Package::Open(Fixture("bad-crc.zip"));
  // Opening must succeed here: the flipped byte is noticed when that entry is read, so one bad
  // entry doesn't make the whole package unusable.
  ASSERT_TRUE(p) << p.error();
  auto text = p.value()->LoadText("words/contents/contents.json");
  ASSERT_FALSE(text) << "read: " << text.value();
  EXPECT_NE(text.error().find("damaged"), std::string::npos) << text.error();
}

TEST_F(PackageTest, EntriesOverTheirKindsLimitAreRefusedBeforeInflating) {
  // oversized.zip is 490 bytes; its directory states 1.5 GB for the picture, 40 MiB for the
  // sound and 9 MiB for the scene (each holds 64 bytes). Reading any of them would take that much.
  auto p = Package::Open(Fixture("oversized.zip"));
  ASSERT_TRUE(p) << p.error();
  // A size is the text the refusal must contain; null means the entry passes the limit and fails
  // later, while its data is read.
  struct Case { const char* name; AssetKind kind; const char* size; };
  // The sizes are in plain bytes: 40 MiB is 40 * 1048576 = 41943040 and 9 MiB is 9437184.
  // Big.scene.json appears twice because the limit goes with the kind asked for, not with the
  // entry's name.
  const std::vector<Case> cases = {
      {"words/big/pic.png", AssetKind::Sprite, "1500000000 bytes"},
      {"words/big/aud_en.mp3", AssetKind::AudioClip, "41943040 bytes"},
      {"Big.scene.json", AssetKind::Scene, "9437184 bytes"},
      {"Big.scene.json", AssetKind::Bytes, nullptr},  // 9 MiB of bytes is within their limit
  };
  for (const Case& c : cases) {
    auto bytes = p.value()->LoadBytes(c.name, c.kind);
    ASSERT_FALSE(bytes) << c.name;
    if (!c.size) {
      // Within the limit, so inflated: the stated size does not match the data.
      EXPECT_NE(bytes.error().find("damaged"), std::string::npos) << bytes.error();
      continue;
    }
    EXPECT_NE(bytes.error().find(std::string("\"") + c.name + "\" is too large"), std::string::npos) << bytes.error();
    EXPECT_NE(bytes.error().find(c.size), std::string::npos) << bytes.error();
  }
  // The typed loader must pass the refusal on as an error that still names the entry.
  auto sprite = p.value()->LoadSprite("words/big/pic.png");
  ASSERT_FALSE(sprite);
  EXPECT_NE(sprite.error().find("words/big/pic.png"), std::string::npos) << sprite.error();
  // An entry of modest size in the same package still loads, so a refusal concerns one entry and
  // leaves the package usable.
  auto small = p.value()->LoadText("words/small/pic.txt");
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small.value(), std::string(64, 'x'));
}

TEST_F(PackageTest, BuiltInResourcesByPathWithoutExtension) {
  auto sprite = Resources::LoadSprite("sprites/marker");
  ASSERT_TRUE(sprite) << sprite.error();
  EXPECT_EQ(sprite.value()->texture()->height(), 64);
  // Finding either one is enough for this check to pass.
  EXPECT_TRUE(Resources::Find("fonts/wqy-microhei", AssetKind::Bytes) ||
              Resources::Find("sprites/marker", AssetKind::Sprite));
  // Besides an unknown name, the list has a path with "..", an absolute path and an empty name.
  // Each must come back as an error value.
  for (const char* bad : {"sprites/nothing", "../resources/sprites/marker", "/etc/passwd", ""}) {
    auto r = Resources::LoadSprite(bad);
    EXPECT_FALSE(r) << bad;
  }
  // This name loaded as a sprite above, so the failure comes from the kind and not from the name.
  EXPECT_FALSE(Resources::LoadClip("sprites/marker")) << "a picture is not a clip";
}

}  // namespace
}  // namespace platform::testing
