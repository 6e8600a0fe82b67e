// Runs the tavi-content program on a tiny word list and checks what it writes.

#include <gtest/gtest.h>

#include "json/JsonMapper.h"
#include "study/ReadJsonManager.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "ContentTestSupport.h"
#include "Subprocess.h"

namespace {

namespace fs = std::filesystem;
using content::Subprocess;
using content_test::ArtDir;
using content_test::ReadFile;
using content_test::ScratchDir;
using content_test::WriteFile;

const std::string kWords =
    "id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\n"
    "10\tcat\t猫\t1\t0\t动物\tcat\t1f408\n"
    "11\tdog\t狗\t2\t0\t动物\tdog\t1f415\n"
    "20\tapple\t苹果\t1\t1\t水果\tapple\t1f34e\n"
    "21\tpear\t梨\t1\t1\t水果\tpear\t1f350\n";
const std::string kClips = "name\tzh\nbye\t再见！\n";

struct RunResult {
  int exit_code = -1;
  std::string output;
  int words_rebuilt = -1;
  int sprites_rebuilt = -1;
  int packages_written = -1;
};

class ContentBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArtDir();  // installs the art set once, before any build
    WriteFile(Words(), kWords);
    WriteFile(Clips(), kClips);
    fs::copy(fs::path(TAVI_SOURCE_DIR) / "content/home", Home(), fs::copy_options::recursive);
  }

  fs::path Words() const { return scratch_.path() / "words.tsv"; }
  fs::path Clips() const { return scratch_.path() / "clips.tsv"; }
  fs::path Home() const { return scratch_.path() / "home"; }
  fs::path Out() const { return scratch_.path() / "out"; }
  fs::path Package(const std::string& name) const { return Out() / "TAVI/v1.0.1/words" / name; }

  // Under qemu-user a child forked while other threads run can hang before it execs, so the
  // emulated runs ask for one job (TAVI_CONTENT_JOBS, set by the arm64 test preset).
  static std::string ContentJobs() {
    const char* jobs = std::getenv("TAVI_CONTENT_JOBS");
    return jobs && *jobs ? jobs : "4";
  }

  RunResult Build(const std::string& cache = "cache", const std::string& out = "out",
                  const std::vector<std::string>& more = {}) const {
    std::vector<std::string> argv = {TAVI_CONTENT_TOOL, "build", "--out", (scratch_.path() / out).string(),
                                     "--words", Words().string(), "--clips", Clips().string(),
                                     "--art", ArtDir().string(), "--home", Home().string(),
                                     "--cache", (scratch_.path() / cache).string(), "--jobs", ContentJobs()};
    argv.insert(argv.end(), more.begin(), more.end());
    const auto result = Subprocess::Run(argv);
    RunResult run{result.exit_code, result.output};
    auto count = [&](const char* pattern) {
      std::smatch m;
      return std::regex_search(run.output, m, std::regex(pattern)) ? std::stoi(m[1]) : -1;
    };
    run.words_rebuilt = count(R"(\d+ words \((\d+) rebuilt\))");
    run.sprites_rebuilt = count(R"(\d+ home pictures \((\d+) rebuilt\))");
    run.packages_written = count(R"(\d+ packages \((\d+) written\))");
    return run;
  }

  static std::string Run(const std::vector<std::string>& argv) {
    const auto result = Subprocess::Run(argv);
    EXPECT_EQ(result.exit_code, 0) << argv[0] << ": " << result.output;
    return result.output;
  }

  static std::set<std::string> Entries(const fs::path& package) {
    std::set<std::string> names;
    std::istringstream lines(Run({"unzip", "-Z1", package.string()}));
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return names;
  }

  static std::string Entry(const fs::path& package, const std::string& name) {
    return Run({"unzip", "-p", package.string(), name});
  }

  // path -> md5 of every published word package, by md5sum rather than the tool's own digest
  // code; with `everything`, of every file the build wrote.
  std::map<std::string, std::string> Md5s(const std::string& out = "out", bool everything = false) const {
    const fs::path root = scratch_.path() / out;
    std::map<std::string, std::string> sums;
    auto add = [&](const fs::path& file) {
      sums[everything ? fs::relative(file, root).string() : file.filename().string()] =
          Run({"md5sum", file.string()}).substr(0, 32);
    };
    if (!everything) {
      for (const auto& item : fs::directory_iterator(root / "TAVI/v1.0.1/words")) add(item.path());
      return sums;
    }
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (item.is_regular_file()) add(item.path());
    }
    return sums;
  }

  ScratchDir scratch_;
};

TEST_F(ContentBuildTest, WritesPackagesCatalogAndClips) {
  const auto run = Build();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.words_rebuilt, 4) << run.output;

  // Names inside the packages are what the resource lookup asks for after the package prefix.
  EXPECT_EQ(Entries(Package("contents.ab")), (std::set<std::string>{"contents.json", "list1.json"}));
  EXPECT_EQ(Entries(Package("000.ab")),
            (std::set<std::string>{"cat/pic.png", "cat/aud_en.mp3", "cat/aud_zh.mp3", "dog/pic.png",
                                   "dog/aud_en.mp3", "dog/aud_zh.mp3"}));
  EXPECT_EQ(Entries(Package("001.ab")),
            (std::set<std::string>{"apple/pic.png", "apple/aud_en.mp3", "apple/aud_zh.mp3",
                                   "pear/pic.png", "pear/aud_en.mp3", "pear/aud_zh.mp3"}));
  EXPECT_EQ(Md5s().size(), 3u);

  const std::string contents = Entry(Package("contents.ab"), "contents.json");
  EXPECT_NE(contents.find(R"("10": {"zh": "猫", "en": "cat", "level": 1, "group_id": 0, "group_name": "动物", "path": "000/cat/"})"),
            std::string::npos) << contents;
  EXPECT_NE(contents.find(R"("21": {"zh": "梨", "en": "pear", "level": 1, "group_id": 1, "group_name": "水果", "path": "001/pear/"})"),
            std::string::npos) << contents;
  // The app's own reader takes the catalog and the study order as written.
  const auto words = RootScene::ReadJsonManager::ReadWordCatalog(contents);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words.at(21).path, "001/pear/");
  EXPECT_EQ(words.at(10).zh, "猫");
  EXPECT_EQ(JsonMapper_1_0::JsonMapper::ToObject<std::vector<int>>(Entry(Package("contents.ab"), "list1.json")),
            (std::vector<int>{20, 10, 21, 11}));
  EXPECT_LT(contents.find("\"10\""), contents.find("\"11\""));  // file order is member order
  EXPECT_LT(contents.find("\"11\""), contents.find("\"20\""));
  // Level 1 first; the single level-1 animal sits between the two fruit.
  EXPECT_EQ(Entry(Package("contents.ab"), "list1.json"), "[20,10,21,11]\n");

  for (const std::string word : {"000.ab:cat", "000.ab:dog", "001.ab:apple", "001.ab:pear"}) {
    const auto package = Package(word.substr(0, 6));
    const auto folder = word.substr(7);
    const auto size = content_test::PngSize(Entry(package, folder + "/pic.png"));
    ASSERT_TRUE(size.has_value()) << word;
    EXPECT_EQ(*size, (std::pair<int, int>(512, 512))) << word;
    for (const char* audio : {"/aud_en.mp3", "/aud_zh.mp3"}) {
      const auto seconds = content_test::Mp3Duration(Entry(package, folder + audio));
      ASSERT_TRUE(seconds.has_value()) << word << audio;
      EXPECT_GT(*seconds, 0.2) << word << audio;
      EXPECT_LT(*seconds, 3.0) << word << audio;
    }
  }
  const fs::path clip = Out() / "resources/audio/bye.mp3";
  const auto clip_seconds = content_test::Mp3Duration(ReadFile(clip));
  ASSERT_TRUE(clip_seconds.has_value());
  EXPECT_GT(*clip_seconds, 0.4);
  EXPECT_LT(*clip_seconds, 6.0);
  // A real decoder accepts it.
  Run({"lame", "--quiet", "--decode", clip.string(), (scratch_.path() / "bye.wav").string()});
  EXPECT_GT(fs::file_size(scratch_.path() / "bye.wav"), 1000u);

  // The catalog lists every package, catalog package first, with its true size and MD5.
  const std::string catalog = ReadFile(Out() / "catalog.json");
  const std::regex asset(R"re(\{"path":"([^"]+)","size":(\d+),"md5":"([0-9a-f]{32})"\})re");
  std::vector<std::string> paths;
  const auto sums = Md5s();
  for (auto it = std::sregex_iterator(catalog.begin(), catalog.end(), asset); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    paths.push_back(path);
    EXPECT_EQ(std::stoull((*it)[2]), fs::file_size(Out() / path)) << path;
    EXPECT_EQ((*it)[3], Run({"md5sum", (Out() / path).string()}).substr(0, 32)) << path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"TAVI/v1.0.1/words/contents.ab", "TAVI/v1.0.1/words/000.ab",
                                             "TAVI/v1.0.1/words/001.ab", "TAVI/v1.0.4/RootScene.scene"}));
  EXPECT_EQ(sums.size(), 3u);

  // The home scene package: the scene under the name the startup scene opens, its pictures
  // rendered to PNG, and the spoken clips.
  const auto home = Entries(Out() / "TAVI/v1.0.4/RootScene.scene");
  EXPECT_TRUE(home.count("RootScene.scene.json"));
  EXPECT_TRUE(home.count("audio/bye.mp3"));
  // Each at the size its SVG declares, not the word pictures' square.
  const std::pair<const char*, std::pair<int, int>> sprites[] = {
      {"sprites/unit_today.png", {360, 520}}, {"sprites/unit_more.png", {360, 520}},
      {"sprites/unit_00.png", {360, 520}}, {"sprites/banner_today.png", {1920, 1080}}};
  for (const auto& [sprite, size] : sprites) {
    ASSERT_TRUE(home.count(sprite)) << sprite;
    EXPECT_EQ(content_test::PngSize(Entry(Out() / "TAVI/v1.0.4/RootScene.scene", sprite)), size) << sprite;
  }
  EXPECT_NE(Entry(Out() / "TAVI/v1.0.4/RootScene.scene", "RootScene.scene.json").find("\"component\": \"RootScene\""),
            std::string::npos);
  EXPECT_TRUE(catalog.starts_with("{\"assets\":["));
}

TEST_F(ContentBuildTest, ReportsTheWordsThatCannotBeSaid) {
  // With the recogniser's own dictionary every word of the list can be said: nothing to report.
  const auto plain = Build();
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_EQ(plain.output.find("pronouncing dictionary"), std::string::npos) << plain.output;

  const fs::path dict = scratch_.path() / "mini.dict";
  WriteFile(dict, "cat K AE T\napple AE P AH L\ndog D AO G\n");
  const auto run = Build("cache", "out", {"--dictionary", dict.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("1 word not in the pronouncing dictionary, so speaking is off for it: pear\n"),
            std::string::npos)
      << run.output;
}

TEST_F(ContentBuildTest, RebuildsOnlyWhatChanged) {
  const auto first = Build();
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const auto before = Md5s();

  const fs::path home_package = Out() / "TAVI/v1.0.4/RootScene.scene";
  const std::string home_before = ReadFile(home_package);
  EXPECT_GT(first.sprites_rebuilt, 3) << first.output;
  EXPECT_EQ(first.packages_written, 4) << first.output;

  // Nothing changed: nothing made, nothing written, the same bytes.
  const auto second = Build();
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.words_rebuilt, 0) << second.output;
  EXPECT_EQ(second.sprites_rebuilt, 0) << second.output;
  EXPECT_EQ(second.packages_written, 0) << second.output;
  EXPECT_EQ(Md5s(), before);

  // A package changed or removed behind the build's back is written again as it was.
  {
    std::string damaged = ReadFile(Package("001.ab"));
    damaged[damaged.size() / 2] ^= 0x55;
    WriteFile(Package("001.ab"), damaged);
  }
  fs::remove(Package("000.ab"));
  const auto repaired = Build();
  ASSERT_EQ(repaired.exit_code, 0) << repaired.output;
  EXPECT_EQ(repaired.words_rebuilt, 0) << repaired.output;
  EXPECT_EQ(repaired.packages_written, 2) << repaired.output;
  EXPECT_EQ(Md5s(), before);

  // One home picture redrawn: only it is rendered again, only the home package changes.
  {
    const fs::path svg = Home() / "sprites/unit_00.svg";
    std::string drawing = ReadFile(svg);
    drawing.insert(drawing.rfind("</svg>"), "<circle cx=\"10\" cy=\"10\" r=\"5\" fill=\"#123456\"/>");
    WriteFile(svg, drawing);
  }
  const auto redrawn = Build();
  ASSERT_EQ(redrawn.exit_code, 0) << redrawn.output;
  EXPECT_EQ(redrawn.words_rebuilt, 0) << redrawn.output;
  EXPECT_EQ(redrawn.sprites_rebuilt, 1) << redrawn.output;
  EXPECT_EQ(redrawn.packages_written, 1) << redrawn.output;
  EXPECT_EQ(Md5s(), before);
  EXPECT_NE(ReadFile(home_package), home_before);

  // One Chinese meaning changed: one word rebuilt, its package and the catalog change, the
  // other theme's package does not.
  std::string words = kWords;
  words.replace(words.find("狗"), std::string("狗").size(), "小狗");
  WriteFile(Words(), words);
  const auto third = Build();
  ASSERT_EQ(third.exit_code, 0) << third.output;
  EXPECT_EQ(third.words_rebuilt, 1) << third.output;
  const auto after = Md5s();
  EXPECT_NE(after.at("contents.ab"), before.at("contents.ab"));
  EXPECT_NE(after.at("000.ab"), before.at("000.ab"));
  EXPECT_EQ(after.at("001.ab"), before.at("001.ab"));
  EXPECT_NE(Entry(Package("contents.ab"), "contents.json").find("\"小狗\""), std::string::npos);

  // A backdrop for one picture: only that picture is rendered again, on its tile.
  const std::string pear_before = Entry(Package("001.ab"), "pear/pic.png");
  const std::string apple_before = Entry(Package("001.ab"), "apple/pic.png");
  words.replace(words.find("twemoji\n"), 8, "twemoji\tbackdrop\n");
  words.replace(words.find("1f350\n"), 6, "1f350\t#4fa3e0\n");
  WriteFile(Words(), words);
  const auto fourth = Build();
  ASSERT_EQ(fourth.exit_code, 0) << fourth.output;
  EXPECT_EQ(fourth.words_rebuilt, 1) << fourth.output;
  const std::string pear_after = Entry(Package("001.ab"), "pear/pic.png");
  EXPECT_NE(pear_after, pear_before);
  EXPECT_EQ(content_test::PngSize(pear_after), (std::pair<int, int>(512, 512)));
  EXPECT_EQ(Entry(Package("001.ab"), "apple/pic.png"), apple_before);
}

TEST_F(ContentBuildTest, SameSourcesGiveTheSameBytesFromAnEmptyCache) {
  // Zip times have a 2-second grain, so waiting past it makes sure a clock time leaking into the
  // packages would show; the second build makes every picture and recording anew.
  const auto first = Build("cache-a", "out-a");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto second = Build("cache-b", "out-b");
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.words_rebuilt, 4) << second.output;
  const auto sums = Md5s("out-a", true);
  EXPECT_GE(sums.size(), 6u);  // four packages, a clip, the catalog
  EXPECT_EQ(Md5s("out-b", true), sums);
}

TEST_F(ContentBuildTest, ASpeechToolThatWritesNothingFailsTheBuild) {
  // A speech engine that reports success without writing its recordings.
  const fs::path bin = scratch_.path() / "bin";
  WriteFile(bin / "festival", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'festival 0' && exit 0\n"
                              "echo 'SIOD ERROR: unbound variable : voice_cmu_us_slt_arctic_hts'\n");
  fs::permissions(bin / "festival", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const auto run = Build();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("festival made no recording"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(": SIOD ERROR: unbound variable"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(Out() / "catalog.json"));
}

TEST_F(ContentBuildTest, SourceFaultsStopTheBuildAndNameTheLine) {
  struct Case {
    const char* name;
    std::string line;  // appended to the good list, so it is line 6
    std::string message;
  };
  const Case cases[] = {
      {"duplicate id", "10\tkitten\t小猫\t2\t0\t动物\tkitten\t1f431\n", ":6: duplicate id 10 (also on line 2)"},
      {"duplicate folder", "12\tkitten\t小猫\t2\t0\t动物\tcat\t1f431\n", ":6: duplicate folder 'cat' (also on line 2)"},
      {"missing field", "12\tkitten\t\t2\t0\t动物\tkitten\t1f431\n", ":6: missing field 'zh'"},
      {"unknown code point", "12\tkitten\t小猫\t2\t0\t动物\tkitten\t1f9fff\n", ":6: unknown Twemoji code point '1f9fff'"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Out());
    WriteFile(Words(), kWords + c.line);
    const auto run = Build();
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_NE(run.output.find(Words().string() + c.message), std::string::npos) << c.name << ": " << run.output;
    EXPECT_FALSE(fs::exists(Out() / "catalog.json")) << c.name;
  }
}

}  // namespace
