/*
 * Checks path-based resource lookup against real zip packages and loose files in temporary
 * folders. A typical test writes packages, installs a table of prefix rows, loads by path, then
 * compares the content, the logged errors and the packages left open. The built-in folder answers
 * first. After that the matching rows are tried in table order, each looking in its package for
 * what follows the prefix. The resource root, the table source and the open packages are shared by
 * the whole process, so the fixture resets them around each test, and tests that change other
 * global settings restore those themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ZipFixture.h"
#include "frame/AppConfig.h"
#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "service/ServiceProcess.h"
#include "study/ReadJsonManager.h"
#include "utilities/ResourceLookup.h"

namespace Orrery::Tools {
namespace {

using platform::Log;
using platform::ScopedLogCapture;
using utilities_test::TempDir;
using utilities_test::WriteZip;

// Every test starts with no table, no open package and its own built-in folder.
class ResourceLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read the old root before replacing it, because TearDown has to put it back.
    saved_root_ = platform::Resources::Root();
    platform::Resources::SetRoot(builtin_.path());
    ResetResourceLookup();
  }
  // Runs before the TempDir members are destroyed, so the global root and the table source stop
  // referring to these folders while they still exist.
  void TearDown() override {
    ResetResourceLookup();
    SetBundleFilterSource(nullptr);
    platform::Resources::SetRoot(saved_root_);
  }
  // The lambda keeps its own copy of the table, since lookups call it after this method has
  // returned. A later call replaces the source without a reset in between.
  void UseTable(std::vector<BundleFilter> table) {
    SetBundleFilterSource([table] { return table; });
  }
  // A null asset becomes a marker text, so a failed lookup is told apart from an empty file and
  // shows up readably in a failed comparison.
  std::string Text(const std::string& path) {
    auto t = LoadResourceByPath<TextAsset>(path);
    return t ? t->text : "<nothing>";
  }
  // Keeps only error lines, in logging order, so tests can compare the exact list even when
  // warnings are logged too.
  static std::vector<std::string> Errors(const ScopedLogCapture& log) {
    std::vector<std::string> out;
    for (auto& l : log.lines())
      if (l.level == platform::LogLevel::Error) out.push_back(l.text);
    return out;
  }

  TempDir builtin_, cache_;
  std::string saved_root_;
};

TEST_F(ResourceLookupTest, BuiltInResourceShadowsThePackagedOne) {
  WriteZip(cache_.path() + "/contents.ab", {{"contents.json", "packaged"}});
  UseTable({{"words/contents/", BundleFilter::StoreType::LocalFile, cache_.path() + "/contents.ab"}});
  builtin_.Write("words/contents/contents.json", "built in");
  EXPECT_EQ(Text("words/contents/contents.json"), "built in");
  // With the loose file gone, the same path falls through to the package. There is no reset here,
  // so the earlier built-in hit must not be remembered.
  std::filesystem::remove(builtin_.path() + "/words/contents/contents.json");
  EXPECT_EQ(Text("words/contents/contents.json"), "packaged");
}

TEST_F(ResourceLookupTest, PrefixMatchIgnoresCaseButTheAssetNameKeepsIt) {
  // The two entries differ only in case. WORDS/003/ matches the lower-case row, but the rest of
  // the path must reach the package as Apple/word.txt; lowering the whole path would return
  // "lower" for both.
  WriteZip(cache_.path() + "/003.ab", {{"Apple/word.txt", "upper"}, {"apple/word.txt", "lower"}});
  UseTable({{"words/003/", BundleFilter::StoreType::LocalFile, cache_.path() + "/003.ab"}});
  EXPECT_EQ(Text("WORDS/003/Apple/word.txt"), "upper");
  EXPECT_EQ(Text("words/003/apple/word.txt"), "lower");
}

// The index a lookup takes its packages from gives the rows a scan of the whole table gives, in
// the same order, with prefixes nested, repeated, empty or never matching (upper case).
TEST_F(ResourceLookupTest, FilterIndexMatchesWhatAScanOfTheTableMatches) {
  using S = BundleFilter::StoreType;
  // The one-letter urls name the rows. For example, words/001/cat/pic.png starts with the prefixes
  // of a, b, d and f and with the empty prefix of c, which in table order spells abcdf.
  const std::vector<BundleFilter> table = {
      {"words/001/", S::LocalFile, "a"}, {"words/", S::LocalFile, "b"},      {"", S::StreamingAsset, "c"},
      {"words/001/", S::RemoteFile, "d"}, {"Words/002/", S::LocalFile, "e"}, {"words/0", S::LocalFile, "f"},
      {"words/002/", S::LocalFile, "g"},  {"pictures/", S::LocalFile, "h"},
  };
  const BundleFilterIndex index(table);
  // Includes edge cases: words/0 equals a whole prefix, words and words/001 stop just short of
  // one, and the empty path is shorter than nearly all of them.
  for (const char* path : {"words/001/cat/pic.png", "WORDS/002/x", "words/003/", "words/0", "words", "", "pictures/a",
                           "words/001", "other/thing"}) {
    // Joining the urls turns a wrong row, a wrong order or a repeated row into a different string.
    auto urls = [](const std::vector<const BundleFilter*>& rows) {
      std::string out;
      for (const BundleFilter* r : rows) out += r->url;
      return out;
    };
    EXPECT_EQ(urls(index.Matching(path)), urls(MatchingBundleFilters(table, path))) << path;
  }
  // A new table is indexed anew.
  WriteZip(cache_.path() + "/one.ab", {{"x.txt", "one"}});
  // The entry is named 001/x.txt because the shorter prefix words/ leaves that much of the path.
  WriteZip(cache_.path() + "/two.ab", {{"001/x.txt", "two"}});
  UseTable({{"words/001/", S::LocalFile, cache_.path() + "/one.ab"}});
  EXPECT_EQ(Text("words/001/x.txt"), "one");
  // An index kept from the first table would still send this path to one.ab and give "one".
  UseTable({{"pictures/", S::LocalFile, cache_.path() + "/one.ab"}, {"words/", S::LocalFile, cache_.path() + "/two.ab"}});
  EXPECT_EQ(Text("words/001/x.txt"), "two");
}

TEST_F(ResourceLookupTest, AssetMissingFromItsPackageLogsBothLinesAndGivesNothing) {
  WriteZip(cache_.path() + "/003.ab", {{"apple/word.txt", "x"}});
  // A second row with the same prefix is tried after the first one fails.
  UseTable({{"words/003/", BundleFilter::StoreType::LocalFile, cache_.path() + "/003.ab"},
            {"words/", BundleFilter::StoreType::LocalFile, cache_.path() + "/003.ab"}});
  ScopedLogCapture log;
  // The first row looks for pear/word.txt and the second for 003/pear/word.txt. The package holds
  // neither, so both rows fail.
  EXPECT_EQ(LoadResourceByPath<TextAsset>("words/003/pear/word.txt"), nullptr);
  // Each failed row logs its own prefix, and the closing line comes once no row is left.
  EXPECT_EQ(Errors(log), (std::vector<std::string>{
                             "Resource \"words/003/pear/word.txt\" not found in bundle \"words/003/\"",
                             "Resource \"words/003/pear/word.txt\" not found in bundle \"words/\"",
                             "Resource \"words/003/pear/word.txt\" not found",
                         }));
}

TEST_F(ResourceLookupTest, MissingPackageIsNotRememberedAndOpensOnceItAppears) {
  const std::string file = cache_.path() + "/TAVI/v1.0.1/words/000.ab";
  UseTable({{"words/000/", BundleFilter::StoreType::LocalFile, file}});
  {
    ScopedLogCapture log;
    EXPECT_EQ(Text("words/000/cat/word.txt"), "<nothing>");
    bool warned = false;
    // A package that is not there is reported as a warning; the lookup's own errors are not
    // checked here.
    for (auto& l : log.lines()) warned |= l.level == platform::LogLevel::Warning;
    EXPECT_TRUE(warned);
    // The failed open leaves no entry behind, so the next lookup tries the file again.
    EXPECT_TRUE(LoadedBundles().empty());
  }
  // The download side stores the package; the next lookup opens it and keeps it open.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  WriteZip(file, {{"cat/word.txt", "猫"}});
  EXPECT_EQ(Text("words/000/cat/word.txt"), "猫");
  ASSERT_EQ(LoadedBundles().size(), 1u);
  // The key is the store type in angle brackets followed by the row's url.
  EXPECT_EQ(LoadedBundles().begin()->first, "<LocalFile>" + file);
  std::filesystem::remove(file);
  EXPECT_EQ(Text("words/000/cat/word.txt"), "猫");  // served by the package opened before
}

// Packages on the device are opened on a worker ahead of their first lookup, which takes them
// as opened then (here: after the file is gone, which a lookup opening it itself could not
// survive). A damaged package is judged by its lookup as before, and one not yet on the device
// is left to its first lookup.
TEST_F(ResourceLookupTest, PackagesOpenedAheadServeTheirFirstLookup) {
  const std::string dir = cache_.path() + "/words/";
  std::filesystem::create_directories(dir);
  WriteZip(dir + "000.ab", {{"cat/word.txt", "猫"}});
  { std::ofstream(dir + "001.ab") << "not a zip"; }
  UseTable({{"words/000/", BundleFilter::StoreType::LocalFile, dir + "000.ab"},
            {"words/001/", BundleFilter::StoreType::LocalFile, dir + "001.ab"},
            {"words/002/", BundleFilter::StoreType::LocalFile, dir + "002.ab"}});
  // Called after the table is installed, because the rows say which packages to open.
  OpenLocalBundlesAhead();
  // Polls at most 500 times with 10 ms sleeps, about five seconds, and stops as soon as the worker
  // is done.
  for (int i = 0; i < 500 && OpeningBundlesAhead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The worker must be finished before 000.ab is deleted; otherwise the result would depend on
  // which came first.
  ASSERT_FALSE(OpeningBundlesAhead());
  std::filesystem::remove(dir + "000.ab");
  EXPECT_EQ(Text("words/000/cat/word.txt"), "猫");
  {
    // Capturing starts after the opening ahead has ended, so the message found below comes from
    // the lookup itself.
    ScopedLogCapture log;
    EXPECT_EQ(Text("words/001/cat/word.txt"), "<nothing>");
    EXPECT_TRUE(log.Contains("LoadAssetBundle: "));
  }
  // This file did not exist during the opening ahead, and that absence must not stop its first
  // lookup from opening it.
  WriteZip(dir + "002.ab", {{"dog/word.txt", "狗"}});
  EXPECT_EQ(Text("words/002/dog/word.txt"), "狗");
  // Counts 000.ab and 002.ab; the damaged 001.ab is not kept as open.
  EXPECT_EQ(LoadedBundles().size(), 2u);
}

TEST_F(ResourceLookupTest, TheApplicationTableServesWordPicturesAndTheCatalog) {
  AppConfig::SetCacheDirectory(cache_.path());
  SetBundleFilterSource(&AppConfig::GetBundleFilters);
  // The packages must sit exactly where the application's table expects them below the cache
  // directory.
  const std::string words = cache_.path() + "/TAVI/v1.0.1/words/";
  std::filesystem::create_directories(words);
  WriteZip(words + "000.ab", {{"cat/pic.png", utilities_test::TinyPng()}});
  WriteZip(words + "contents.ab",
           {{"contents.json", R"({"10":{"zh":"猫","en":"cat","level":1,"group_id":0,"group_name":"动物","path":"000/cat/"}})"},
            {"list1.json", "[10]"}});

  auto sprite = LoadResourceByPath<platform::Sprite>("words/000/cat/pic.png");
  ASSERT_NE(sprite, nullptr);
  // The test picture is 2x2, so a width of 2 shows that the bytes were really decoded.
  EXPECT_EQ(sprite->rect().width, 2);

  auto catalog = RootScene::ReadJsonManager::ReadJsonWordAll();
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog.at(10).path, "000/cat/");

  ScopedLogCapture log;
  EXPECT_EQ(LoadResourceByPath<platform::Sprite>("words/1234/x.png"), nullptr);
  // A single error without a "not found in bundle" line means that no package was searched for
  // this path.
  EXPECT_EQ(Errors(log), (std::vector<std::string>{"Resource \"words/1234/x.png\" not found"}));
  EXPECT_EQ(LoadedBundles().size(), 2u);
}

TEST_F(ResourceLookupTest, AMobileBuildFindsOnlyBuiltInResources) {
  AppConfig::SetCacheDirectory(cache_.path());
  const std::string words = cache_.path() + "/TAVI/v1.0.1/words/";
  std::filesystem::create_directories(words);
  WriteZip(words + "000.ab", {{"cat/word.txt", "猫"}});
  builtin_.Write("words/000/dog/word.txt", "狗");
  // The target is a global that the fixture does not restore. The checks below are EXPECTs, which
  // carry on after a failure, so the restoring line at the end is still reached.
  const Target_Duan saved = AppConfig::target_duan;
  AppConfig::target_duan = Target_Duan::YiDong;
  SetBundleFilterSource(&AppConfig::GetBundleFilters);
  EXPECT_EQ(Text("words/000/cat/word.txt"), "<nothing>") << "the cached package is not consulted";
  EXPECT_EQ(Text("words/000/dog/word.txt"), "狗");
  EXPECT_TRUE(LoadedBundles().empty());
  AppConfig::target_duan = saved;
}

TEST_F(ResourceLookupTest, ReadJsonWordAllFailsWithoutTheCatalog) {
  // With an empty table and an empty built-in folder the catalog has no source, and reading it
  // throws rather than returning an empty map.
  UseTable({});
  EXPECT_THROW(RootScene::ReadJsonManager::ReadJsonWordAll(), std::runtime_error);
}

TEST_F(ResourceLookupTest, StreamingAssetsSyncAsyncAndAsAPackage) {
  TempDir streaming;
  SetStreamingAssetsLocation(streaming.path());
  streaming.Write("notes/a.txt", "hello");
  utilities_test::WriteZip(streaming.path() + "/bundles/pack.ab", {{"x.txt", "in a streaming package"}});

  EXPECT_EQ(loadStreamingAsset("notes/a.txt"), "hello");
  // A leading slash makes no difference to the path.
  EXPECT_EQ(loadStreamingAsset("/notes/a.txt"), "hello");
  {
    ScopedLogCapture log;
    EXPECT_EQ(loadStreamingAsset("notes/none.txt"), std::nullopt);
    ASSERT_EQ(Errors(log).size(), 1u);
    EXPECT_EQ(Errors(log)[0].rfind("loadStreamingAsset failed: ", 0), 0u);
    EXPECT_NE(Errors(log)[0].find(", path: \"" + streaming.path() + "/notes/none.txt\""), std::string::npos);
  }

  platform::App app;
  std::vector<std::optional<std::string>> got;
  loadStreamingAssetAsync("notes/a.txt", [&](std::optional<std::string> v) { got.push_back(v); });
  // A failed load still calls back, with nullopt, so the caller is not left waiting.
  loadStreamingAssetAsync("notes/none.txt", [&](std::optional<std::string> v) { got.push_back(v); });
  // Two frames are enough for both callbacks, and the results arrive in the order of the requests.
  app.StepFrames(2);
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"hello", std::nullopt}));

  // The url of a StreamingAsset row is relative to the streaming location, and the key of the open
  // package keeps that relative form.
  UseTable({{"extra/", BundleFilter::StoreType::StreamingAsset, "bundles/pack.ab"}});
  EXPECT_EQ(Text("extra/x.txt"), "in a streaming package");
  EXPECT_EQ(LoadedBundles().begin()->first, "<StreamingAsset>bundles/pack.ab");
}

TEST_F(ResourceLookupTest, RemoteFileRowsAreFetchedOverVerifiedHttps) {
  service_test::ServiceProcess svc;
  svc.AddAsset("TAVI/remote.ab", utilities_test::ZipBytes({{"hello.txt", "你好"}}));
  svc.Start();
  platform::Settings settings = platform::Settings::FromEnvironment();
  // The service's certificate comes from its own authority, so the client has to be given that
  // authority before it can connect.
  settings.ca_file = svc.CaPath();
  platform::Settings::SetCurrent(settings);
  UseTable({{"remote/", BundleFilter::StoreType::RemoteFile, svc.BaseUrl() + "/assets/TAVI/remote.ab"},
            {"gone/", BundleFilter::StoreType::RemoteFile, svc.BaseUrl() + "/assets/TAVI/none.ab"}});
  EXPECT_EQ(Text("remote/hello.txt"), "你好");
  {
    ScopedLogCapture log;
    EXPECT_EQ(Text("gone/hello.txt"), "<nothing>");
    ASSERT_FALSE(Errors(log).empty());
    EXPECT_EQ(Errors(log)[0], "load remote file failed: HTTP 404, url: \"" + svc.BaseUrl() + "/assets/TAVI/none.ab\"");
  }
  // The certificate of another authority is refused: the lookup does not turn verification off.
  settings.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  platform::Settings::SetCurrent(settings);
  // Without this reset the package opened earlier would answer from memory and no new connection
  // would be made.
  ResetResourceLookup();
  ScopedLogCapture log;
  EXPECT_EQ(Text("remote/hello.txt"), "<nothing>");
  ASSERT_FALSE(Errors(log).empty());
  EXPECT_EQ(Errors(log)[0].rfind("load remote file failed: ", 0), 0u);
  // Settings are global too, so later tests get the environment's values back.
  platform::Settings::SetCurrent(platform::Settings::FromEnvironment());
}

TEST_F(ResourceLookupTest, IdTableAndOldStyleLookup) {
  TempDir streaming;
  SetStreamingAssetsLocation(streaming.path());
  WriteZip(cache_.path() + "/003.ab", {{"apple/word.txt", "apple"}});
  UseTable({{"words/003/", BundleFilter::StoreType::LocalFile, cache_.path() + "/003.ab"}});
  // Maps an id to a resource path, which then goes through the ordinary table lookup. An id not
  // listed here gives null.
  streaming.Write("assets.json", R"({"apple": "words/003/apple/word.txt"})");
  auto byId = LoadResourceById<TextAsset>("apple");
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(byId->text, "apple");
  EXPECT_EQ(LoadResourceById<TextAsset>("pear"), nullptr);

  WriteZip(streaming.path() + "/bundles/ui.ab", {{"title.txt", "from the package"}});
  builtin_.Write("Menu/hint.txt", "built in");
  // The first argument selects the package by its lower-case name: UI leads to bundles/ui.ab.
  EXPECT_EQ(LoadResource_old<TextAsset>("UI", "title.txt")->text, "from the package");
  // There is no package for Menu, so the built-in folder answers. The deep/ part is dropped and
  // Menu/hint.txt is loaded.
  EXPECT_EQ(LoadResource_old<TextAsset>("Menu", "deep/hint.txt")->text, "built in");
}

}  // namespace
}  // namespace Orrery::Tools
