// Asset paths below the cache directory: which texts are asset paths at all, and where they land.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/AssetPath.h"

namespace {

TEST(AssetPathTest, OnlyRelativePathsOfPlainSegmentsAreWellFormed) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"TAVI/v1.0.4/RootScene.scene", true},
      {"TAVI/v1.0.1/words/contents.ab", true},
      {"a", true},
      {"..a/b..", true},
      {"", false},
      {"/abs", false},
      {"a/../b", false},
      {"..", false},
      {"a/.", false},
      {"a//b", false},
      {"a/", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(AssetPath::IsWellFormed(c.path), c.ok) << c.path;
}

TEST(AssetPathTest, LocalPathIsTheCacheDirectoryAndTheAssetPath) {
  auto dir = std::filesystem::temp_directory_path() / "tavi-asset-path-test";
  std::filesystem::create_directories(dir);
  // A trailing separator on the directory does not double up.
  auto local = AssetPath::LocalPath(dir.string() + "/", "TAVI/v1/x.ab");
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local.value(), dir.string() + "/TAVI/v1/x.ab");
  // A cache directory that does not exist yet accepts every well-formed path.
  auto fresh = AssetPath::LocalPath((dir / "not-yet").string(), "a/b.ab");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE(AssetPath::LocalPath("", "a.ab"));
  std::filesystem::remove_all(dir);
}

}  // namespace
