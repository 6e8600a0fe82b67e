/*
 * Turns the build's enums into text and builds the table that leads word resource paths to package
 * files. Each row stores a finished path, so the cache directory must be set before
 * GetBundleFilters is called.
 */
#include "frame/AppConfig.h"

#include <cstdio>

#include <boost/describe/enum_to_string.hpp>

#include "platform/Log.h"

std::string_view TargetPlatformName(TargetPlatform platform) {
  // A value outside the described enumerators gives the fallback passed as second argument.
  return boost::describe::enum_to_string(platform, "");
}

std::string_view Target_DuanName(Target_Duan duan) {
  return boost::describe::enum_to_string(duan, "");
}

std::vector<Orrery::Tools::BundleFilter> AppConfig::GetBundleFilters() {
  using Orrery::Tools::BundleFilter;
  std::vector<BundleFilter> filters;
  if (target_duan != Target_Duan::OTT) {
    return filters;
  }
  if (s_cache_directory.empty()) {
    // Still build the table so lookups report "not found" instead of crashing, but say why.
    platform::Log::Warning("AppConfig: cache directory not set; packages will not be found");
  }
  const std::string words = s_cache_directory + "/" + Orrery::Tools::ContentPaths::kWordsRemote;
  filters.reserve(1001);
  filters.push_back({"words/contents/", BundleFilter::StoreType::LocalFile, words + "contents.ab"});
  for (int i = 0; i < 1000; ++i) {
    char digits[8];
    // The padding gives 7 the digits "007", which appear in both the resource path and the file
    // name.
    std::snprintf(digits, sizeof digits, "%03d", i);
    filters.push_back({"words/" + std::string(digits) + "/", BundleFilter::StoreType::LocalFile,
                       words + digits + ".ab"});
  }
  return filters;
}

void AppConfig::SetCacheDirectory(std::string directory) {
  // A trailing "/" would double up when the remote path is appended.
  while (directory.size() > 1 && directory.back() == '/') {
    // "/a//" becomes "/a", while a lone "/" stays, so the root directory is not mistaken for an
    // unset one.
    directory.pop_back();
  }
  s_cache_directory = std::move(directory);
}

const std::string& AppConfig::CacheDirectory() {
  return s_cache_directory;
}
