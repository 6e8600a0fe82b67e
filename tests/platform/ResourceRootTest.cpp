// Where a program finds its built-in resources: in a build tree beside or above it, or, installed
// as <prefix>/bin/tavi, in <prefix>/share/tavi.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Resources.h"

namespace fs = std::filesystem;

namespace {

struct RootCase {
  const char* name;
  std::vector<const char*> folders;  // made under a fresh temporary folder
  const char* program_dir;
  const char* expected;  // relative to the temporary folder, or "resources" as given back
};

class ResourceRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(ResourceRootTest, FindsTheFolder) {
  const RootCase& c = GetParam();
  fs::path base = fs::temp_directory_path() / ("tavi-root-" + std::to_string(::getpid()) + "-" + c.name);
  fs::remove_all(base);
  for (const char* f : c.folders) fs::create_directories(base / f);
  fs::create_directories(base / c.program_dir);
  std::string want = std::string(c.expected) == "resources" ? "resources" : (base / c.expected).string();
  EXPECT_EQ(platform::Resources::RootBeside(base / c.program_dir), want);
  fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ResourceRootTest,
    ::testing::Values(
        RootCase{"beside", {"build/resources"}, "build", "build/resources"},
        RootCase{"above", {"build/resources"}, "build/src/app", "build/resources"},
        RootCase{"installed", {"usr/share/tavi"}, "usr/bin", "usr/share/tavi"},
        RootCase{"installed_local", {"usr/local/share/tavi"}, "usr/local/bin", "usr/local/share/tavi"},
        // A build tree's folder wins over an installed copy of the resources.
        RootCase{"tree_first", {"usr/resources", "usr/share/tavi"}, "usr/bin", "usr/resources"},
        // Only a program in a bin folder is an installed one.
        RootCase{"not_bin", {"usr/share/tavi"}, "usr/libexec", "resources"},
        RootCase{"none", {}, "usr/bin", "resources"}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

}  // namespace
