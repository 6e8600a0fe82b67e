// 1 000 lookups of word pictures and recordings through the resource lookup, against built
// content packages (tavi-content build --out DIR; DIR from TAVI_CONTENT_DIR, default
// build/default/content-out). Each package is opened once; the lookups decode every asset.
// The peer opens the same packages directly and loads the same assets without the table walk,
// in the same process, so the ratio shows what the lookup itself costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "frame/AppConfig.h"
#include "json/JsonMapper.h"
#include "platform/AudioDevice.h"
#include "platform/Package.h"
#include "study/ReadJsonManager.h"
#include "utilities/ResourceLookup.h"

namespace {

using namespace platform;

struct Setup {
  bool ok = false;
  std::string why;
  std::vector<std::string> paths;  // "words/NNN/folder/pic.png" ...
};

Setup& Content() {
  static Setup setup = [] {
    Setup s;
    const char* dir = std::getenv("TAVI_CONTENT_DIR");
    AppConfig::SetCacheDirectory(dir ? dir : "build/default/content-out");
    Orrery::Tools::SetBundleFilterSource(&AppConfig::GetBundleFilters);
    try {
      auto words = RootScene::ReadJsonManager::ReadJsonWordAll();
      const char* files[] = {"pic.png", "aud_en.mp3", "aud_zh.mp3"};
      for (int i = 0; s.paths.size() < 1000; ++i) {
        auto it = words.begin() + (i % words.size());
        s.paths.push_back("words/" + it->second.path + files[i % 3]);
      }
      s.ok = true;
    } catch (const std::exception& e) {
      s.why = std::string("no built content (run tavi-content build first): ") + e.what();
    }
    return s;
  }();
  return setup;
}

double g_lookup_ms = 0, g_peer_ms = 0;

void BM_LoadResourceByPath1000(benchmark::State& state) {
  auto& c = Content();
  if (!c.ok) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  for (auto _ : state) {
    Orrery::Tools::ResetResourceLookup();  // every run opens its packages once
    int found = 0;
    for (const auto& p : c.paths) {
      if (p.ends_with(".png")) found += Orrery::Tools::LoadResourceByPath<Sprite>(p) != nullptr;
      else found += Orrery::Tools::LoadResourceByPath<AudioClip>(p) != nullptr;
    }
    if (found != 1000) state.SkipWithError("an asset was not found");
    state.counters["packages_opened"] = static_cast<double>(Orrery::Tools::LoadedBundles().size());
  }
}

void BM_DirectPackages1000(benchmark::State& state) {
  auto& c = Content();
  if (!c.ok) {
    state.SkipWithError(c.why.c_str());
    return;
  }
  const std::string words = AppConfig::CacheDirectory() + "/TAVI/v1.0.1/words/";
  for (auto _ : state) {
    std::map<std::string, std::shared_ptr<Package>> open;
    int found = 0;
    for (const auto& p : c.paths) {
      std::string group = p.substr(6, 3), name = p.substr(10);
      auto& pkg = open[group];
      if (!pkg) pkg = *Package::Open(words + group + ".ab");
      if (p.ends_with(".png")) found += pkg->LoadSprite(name).ok();
      else found += pkg->LoadClip(name).ok();
    }
    if (found != 1000) state.SkipWithError("an asset was not found");
  }
}

BENCHMARK(BM_LoadResourceByPath1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DirectPackages1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      (r.benchmark_name().find("Direct") != std::string::npos ? g_peer_ms : g_lookup_ms) = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto audio = AudioDevice::Open();  // clips decode into the mixer's format
  if (!audio) std::fprintf(stderr, "no audio output: %s\n", audio.error().c_str());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_lookup_ms > 0 && g_peer_ms > 0)
    std::printf("1000 lookups: %.1f ms through the lookup, %.1f ms direct; lookup/direct = %.2fx\n", g_lookup_ms,
                g_peer_ms, g_lookup_ms / g_peer_ms);
  benchmark::Shutdown();
  return 0;
}
