/*
 * Pins the build constants and enum names, and checks the table that maps resource path prefixes
 * to package files in the cache. The fixture sets a known cache directory before each of its cases
 * and puts the changed statics back afterwards, so expected URLs can be written out in full. The
 * table is checked both directly, for its rows and their order, and through MatchingBundleFilters,
 * for the package a path ends up in. The remaining cases vary the build kind or the cache
 * directory and look at how the table responds.
 */
#include "frame/AppConfig.h"

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "utilities/ResourceLookup.h"

namespace {

using Orrery::Tools::BundleFilter;

// Restores the statics the tests change, so test order does not matter.
class AppConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_duan_ = AppConfig::target_duan;
    // Must be read before the override below, or TearDown would restore "/cache" instead of the
    // earlier directory.
    saved_cache_ = AppConfig::CacheDirectory();
    AppConfig::SetCacheDirectory("/cache");
  }
  void TearDown() override {
    AppConfig::target_duan = saved_duan_;
    AppConfig::SetCacheDirectory(saved_cache_);
  }

  Target_Duan saved_duan_{};
  std::string saved_cache_;
};

TEST_F(AppConfigTest, BuildValues) {
  EXPECT_EQ(AppConfig::Tag, "TAVI");
  EXPECT_EQ(AppConfig::targetPlatform, TargetPlatform::Pilo);
  EXPECT_EQ(AppConfig::target_duan, Target_Duan::OTT);
  // The scene path follows AppConfig::Version, while the catalog path is fixed at v1.0.1, the same
  // folder the table's URLs use. Raising the app version therefore moves the first entry and
  // leaves the second alone.
  EXPECT_EQ(AppConfig::EssentialBundles,
            (std::vector<std::string>{"TAVI/v" + AppConfig::Version + "/RootScene.scene",
                                      "TAVI/v1.0.1/words/contents.ab"}));
  // The application-information string of trace records is built from these names.
  EXPECT_EQ(std::string(AppConfig::Tag) + ";" + AppConfig::Version + ";" +
                std::string(TargetPlatformName(AppConfig::targetPlatform)) + ";" +
                std::string(Target_DuanName(AppConfig::target_duan)),
            "TAVI;" + AppConfig::Version + ";Pilo;OTT");
}

TEST_F(AppConfigTest, ChannelNamesAndValues) {
  struct Case {
    TargetPlatform platform;
    int value;
    std::string_view name;
  };
  // Numbers are spelled out so that inserting or reordering an enumerator fails here, even if its
  // name still matches.
  const Case cases[] = {
      {TargetPlatform::Mi, 0, "Mi"},           {TargetPlatform::Huan, 1, "Huan"},
      {TargetPlatform::DangBei, 2, "DangBei"}, {TargetPlatform::HuaWei, 3, "HuaWei"},
      {TargetPlatform::HengXin, 4, "HengXin"}, {TargetPlatform::JiMi, 5, "JiMi"},
      {TargetPlatform::Pilo, 6, "Pilo"},       {TargetPlatform::HaiXin, 7, "HaiXin"},
      {TargetPlatform::WeiLaiTV, 8, "WeiLaiTV"}, {TargetPlatform::ChuangWei, 9, "ChuangWei"},
      {TargetPlatform::Apple, 10, "Apple"},    {TargetPlatform::ShaFa, 11, "ShaFa"},
      {TargetPlatform::MengZhuangYuan, 12, "MengZhuangYuan"},
      {TargetPlatform::TMall, 13, "TMall"},    {TargetPlatform::FengXing, 14, "FengXing"},
      {TargetPlatform::Lenovo, 15, "Lenovo"},  {TargetPlatform::KuKai, 16, "KuKai"},
      {TargetPlatform::KangJia, 17, "KangJia"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.platform), c.value) << c.name;
    EXPECT_EQ(TargetPlatformName(c.platform), c.name);
  }
  EXPECT_EQ(static_cast<int>(Target_Duan::YiDong), 0);
  EXPECT_EQ(static_cast<int>(Target_Duan::OTT), 1);
  EXPECT_EQ(Target_DuanName(Target_Duan::YiDong), "YiDong");
  EXPECT_EQ(Target_DuanName(Target_Duan::OTT), "OTT");
}

TEST_F(AppConfigTest, TableHasCatalogThenEveryGroupInOrder) {
  const auto table = AppConfig::GetBundleFilters();
  // One catalog row plus the 1000 groups 000 to 999. It is an ASSERT because the rows below are
  // indexed up to 1000.
  ASSERT_EQ(table.size(), 1001u);
  EXPECT_EQ(table[0], (BundleFilter{"words/contents/", BundleFilter::StoreType::LocalFile,
                                    "/cache/TAVI/v1.0.1/words/contents.ab"}));
  struct Case {
    size_t row;
    const char* prefix;
    const char* url;
  };
  // The catalog takes row 0, so a group sits at its number plus one: group 7, padded to "007", is
  // row 8.
  const Case cases[] = {
      {1, "words/000/", "/cache/TAVI/v1.0.1/words/000.ab"},
      {8, "words/007/", "/cache/TAVI/v1.0.1/words/007.ab"},
      {124, "words/123/", "/cache/TAVI/v1.0.1/words/123.ab"},
      {1000, "words/999/", "/cache/TAVI/v1.0.1/words/999.ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table[c.row].prefix, c.prefix);
    EXPECT_EQ(table[c.row].url, c.url);
  }
  for (const auto& row : table) {
    EXPECT_EQ(row.store_type, BundleFilter::StoreType::LocalFile) << row.prefix;
    // The closing slash keeps neighbours apart: without it "words/123" would also be a prefix of
    // "words/1234/x.png".
    EXPECT_TRUE(row.prefix.ends_with("/")) << row.prefix;
  }
}

TEST_F(AppConfigTest, PathsFindTheirPackage) {
  const auto table = AppConfig::GetBundleFilters();
  struct Case {
    const char* path;
    const char* url;  // nullptr: no package serves the path
  };
  // "Words/Contents/list1.json" shows that case is ignored. "words/12/x.png" finds nothing because
  // group names have three digits, and "words/123" because it lacks the slash that ends the
  // prefix.
  const Case cases[] = {
      {"words/123/apple/pic.png", "/cache/TAVI/v1.0.1/words/123.ab"},
      {"words/contents/contents.json", "/cache/TAVI/v1.0.1/words/contents.ab"},
      {"Words/Contents/list1.json", "/cache/TAVI/v1.0.1/words/contents.ab"},
      {"words/000/cat/aud_en.mp3", "/cache/TAVI/v1.0.1/words/000.ab"},
      {"words/1234/x.png", nullptr},
      {"words/12/x.png", nullptr},
      {"words/123", nullptr},
      {"pictures/001/x.png", nullptr},
  };
  for (const auto& c : cases) {
    // The packages the resource lookup itself would try for the path; the first one serves it.
    const auto rows = Orrery::Tools::MatchingBundleFilters(table, c.path);
    if (c.url == nullptr) {
      EXPECT_TRUE(rows.empty()) << c.path << " matched " << rows.front()->prefix;
    } else {
      // Stops the test before front() is called on an empty result.
      ASSERT_FALSE(rows.empty()) << c.path;
      EXPECT_EQ(rows.front()->url, c.url) << c.path;
      EXPECT_EQ(rows.size(), 1u) << c.path << ": one package per path";
    }
  }
}

TEST_F(AppConfigTest, MobileBuildHasNoPackages) {
  // The mobile build gets an empty table rather than one with other URLs; TearDown sets the value
  // back.
  AppConfig::target_duan = Target_Duan::YiDong;
  EXPECT_TRUE(AppConfig::GetBundleFilters().empty());
}

TEST_F(AppConfigTest, EachCallGivesAFreshTable) {
  // Changes both a row and the length of the returned table, so a table shared between calls would
  // show up in the second one.
  auto first = AppConfig::GetBundleFilters();
  first[0].url = "changed";
  first.pop_back();
  const auto second = AppConfig::GetBundleFilters();
  EXPECT_EQ(second.size(), 1001u);
  EXPECT_EQ(second[0].url, "/cache/TAVI/v1.0.1/words/contents.ab");
}

TEST_F(AppConfigTest, CacheDirectoryWithTrailingSlash) {
  // The slash already there must not be doubled when the path is joined; "/cache" in SetUp covers
  // the form without one.
  AppConfig::SetCacheDirectory("/var/cache/tavi/");
  EXPECT_EQ(AppConfig::GetBundleFilters()[1].url, "/var/cache/tavi/TAVI/v1.0.1/words/000.ab");
}

TEST_F(AppConfigTest, UnsetCacheDirectoryIsReported) {
  AppConfig::SetCacheDirectory("");
  // Capture starts after the directory is cleared, so the message has to come from building the
  // table. The table still has its full 1001 rows.
  platform::ScopedLogCapture capture;
  EXPECT_EQ(AppConfig::GetBundleFilters().size(), 1001u);
  EXPECT_TRUE(capture.Contains("cache directory not set"));
}

TEST(BundleFilterTest, StoreTypeNames) {
  using ST = BundleFilter::StoreType;
  EXPECT_EQ(static_cast<int>(ST::StreamingAsset), 0);
  EXPECT_EQ(static_cast<int>(ST::LocalFile), 1);
  EXPECT_EQ(static_cast<int>(ST::RemoteFile), 2);
  EXPECT_EQ(Orrery::Tools::StoreTypeName(ST::StreamingAsset), "StreamingAsset");
  EXPECT_EQ(Orrery::Tools::StoreTypeName(ST::LocalFile), "LocalFile");
  EXPECT_EQ(Orrery::Tools::StoreTypeName(ST::RemoteFile), "RemoteFile");
}

}  // namespace
