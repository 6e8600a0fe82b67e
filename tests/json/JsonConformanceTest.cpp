// The public JSON parsing suite through `tavi-cli json-check`: every y_ file must read, every n_
// file must be refused except those that only use comments or single quotes (which content files
// may use), and no i_ file may crash the checker.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The suite sits beside the project (CI always has it); TAVI_JSON_TEST_SUITE names another copy.
fs::path SuiteRoot() {
  if (const char* dir = std::getenv("TAVI_JSON_TEST_SUITE"); dir && *dir) return dir;
  return fs::path(TAVI_SOURCE_DIR) / ".." / "shared" / "testdata" / "json-test-suite";
}
fs::path SuiteDir() { return SuiteRoot() / "test_parsing"; }

// n_ files that are well-formed for us: they differ from JSON only by comments or single quotes.
const std::set<std::string> kAcceptedExtensions = {
    "n_object_single_quote.json",             // {'a':0}
    "n_string_single_quote.json",             // ['single quote']
    "n_object_trailing_comment.json",         // {"a":"b"}/**/
    "n_object_trailing_comment_slash_open.json",  // {"a":"b"}//
    "n_structure_object_with_comment.json",   // {"a":/*comment*/"b"}
};

std::vector<std::string> SuiteFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(SuiteDir(), error))
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Exit status of json-check, or -1 when it died from a signal.
int RunCheck(const fs::path& file) {
  std::string command = std::string("'") + TAVI_CLI_PATH + "' json-check '" + file.string() + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class JsonConformanceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonConformanceTest, FollowsTheRule) {
  const std::string& name = GetParam();
  int status = RunCheck(SuiteDir() / name);
  if (name.rfind("y_", 0) == 0) {
    EXPECT_EQ(status, 0) << name << " must read";
  } else if (name.rfind("n_", 0) == 0) {
    if (kAcceptedExtensions.count(name))
      EXPECT_EQ(status, 0) << name << " only uses comments or single quotes";
    else
      EXPECT_EQ(status, 1) << name << " must be refused";
  } else {
    EXPECT_TRUE(status == 0 || status == 1) << name << " crashed or failed oddly: " << status;
  }
}

// A checkout without the suite beside it (a newcomer's first clone) skips, saying what is missing.
TEST(JsonConformanceSuite, IsPresentAndComplete) {
  if (!fs::is_directory(SuiteDir()))
    GTEST_SKIP() << "the public JSON parsing suite is missing: no folder "
                 << fs::weakly_canonical(SuiteDir()).string()
                 << " (see README.md; TAVI_JSON_TEST_SUITE may name a copy elsewhere)";
  auto files = SuiteFiles();
  ASSERT_FALSE(files.empty()) << "no .json files in " << SuiteDir();
  for (const auto& name : kAcceptedExtensions)
    EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name;
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& n) { return n.rfind("y_", 0) == 0; }), 95);
}

// Without the suite there are no cases; the check above reports why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JsonConformanceTest);
INSTANTIATE_TEST_SUITE_P(Suite, JsonConformanceTest, ::testing::ValuesIn(SuiteFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // File names differ by punctuation ("1.0e+" and "1.0e-"): keep the index.
                           std::string id = info.param.substr(0, info.param.size() - 5);
                           for (char& c : id)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return id + "_" + std::to_string(info.index);
                         });

}  // namespace
