#pragma once
// Build-time configuration: version, distribution channel, device class, the packages the
// startup scene must have before the home scene, and the package table of the resource lookup.
// One build serves one channel; a build for another channel changes `targetPlatform`.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>

#include "BuildVersion.h"
#include "utilities/BundleFilter.h"
#include "utilities/ContentPaths.h"

// Distribution channel. The names are written as text (trace records carry them).
enum class TargetPlatform {
  Mi = 0,
  Huan = 1,
  DangBei = 2,
  HuaWei = 3,
  HengXin = 4,
  JiMi = 5,
  Pilo = 6,
  HaiXin = 7,
  WeiLaiTV = 8,
  ChuangWei = 9,
  Apple = 10,
  ShaFa = 11,
  MengZhuangYuan = 12,
  TMall = 13,
  FengXing = 14,
  Lenovo = 15,
  KuKai = 16,
  KangJia = 17,
};
BOOST_DESCRIBE_ENUM(TargetPlatform, Mi, Huan, DangBei, HuaWei, HengXin, JiMi, Pilo, HaiXin,
                    WeiLaiTV, ChuangWei, Apple, ShaFa, MengZhuangYuan, TMall, FengXing, Lenovo,
                    KuKai, KangJia)

// Device class: mobile or television.
enum class Target_Duan { YiDong = 0, OTT = 1 };
BOOST_DESCRIBE_ENUM(Target_Duan, YiDong, OTT)

std::string_view TargetPlatformName(TargetPlatform platform);
std::string_view Target_DuanName(Target_Duan duan);

class AppConfig {
 public:
  static constexpr std::string_view Tag = "TAVI";
  static inline const std::string Version = TAVI_VERSION;

  // Fixed for the build. They are plain statics rather than constants only so that tests can
  // exercise the other channel or device class; nothing in the application assigns them.
  static inline TargetPlatform targetPlatform = TargetPlatform::Pilo;
  static inline Target_Duan target_duan = Target_Duan::OTT;

  // Home scene first, then the word catalog.
  static inline const std::vector<std::string> EssentialBundles = {
      Orrery::Tools::ContentPaths::kHomeSceneRemote,
      Orrery::Tools::ContentPaths::kWordCatalogRemote,
  };

  // A new table on every call: the catalog package, then one row per word group 000..999, all
  // package files in the cache directory under their remote paths. Empty unless the device
  // class is OTT.
  static std::vector<Orrery::Tools::BundleFilter> GetBundleFilters();

  // The cache directory is a run-time setting (command line or environment), so the
  // application hands it over at start-up, before the first resource lookup.
  static void SetCacheDirectory(std::string directory);
  static const std::string& CacheDirectory();

 private:
  static inline std::string s_cache_directory;
};
