// Cost of one day list as the study day grows: every earlier word is a review candidate and
// draws one number, so the cost rises with the day index. The peer is the plain reading of the
// review rule — draw for every candidate, stable-sort all of them, take the first few — run in
// the same process; its lists are checked equal to ours before timing, and the ratio is printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "study/GetWordManager.h"
#include "study/ReviewRandom.h"

namespace {

using RootScene::GetWordManager;

std::vector<int> PeerPick(RootScene::ReviewRandom& random, int from, int to, const std::vector<int>& excluded,
                          int take) {
  std::vector<std::pair<int, int>> drawn;  // (number, candidate)
  for (int c = from; c < to; ++c) {
    if (std::binary_search(excluded.begin(), excluded.end(), c)) continue;
    drawn.push_back({random.Next(), c});
  }
  std::stable_sort(drawn.begin(), drawn.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<int> out;
  for (int i = 0; i < take && i < static_cast<int>(drawn.size()); ++i) out.push_back(drawn[i].second);
  return out;
}

std::vector<int> PeerDayList(int d) {
  auto green = GetWordManager::NowDayNewStudyWord_Green(d);
  auto yellow = GetWordManager::NowDayReviewStudyWord_Yellow(d);
  std::vector<int> list = green;
  list.insert(list.end(), yellow.begin(), yellow.end());
  if (d < 4) return list;
  RootScene::ReviewRandom random(0);
  int a = 20 - static_cast<int>(green.size() + yellow.size());
  int s = GetWordManager::GetNewWordStart(d);
  int c = std::max(d - 28, 0);
  std::vector<int> sorted_yellow = yellow;
  std::sort(sorted_yellow.begin(), sorted_yellow.end());
  if (c == 0) {
    auto r = PeerPick(random, 0, s, sorted_yellow, a);
    list.insert(list.end(), r.begin(), r.end());
    return list;
  }
  int f = GetWordManager::GetNewWordStart(c);
  int g = a * 8 / 10;
  auto recent = PeerPick(random, f, s, sorted_yellow, g);
  auto old = PeerPick(random, 0, f, {}, a - g);
  list.insert(list.end(), recent.begin(), recent.end());
  list.insert(list.end(), old.begin(), old.end());
  return list;
}

std::map<int, double> g_ours, g_peer;

void BM_NowDayWillStudyWord(benchmark::State& state) {
  const int day = static_cast<int>(state.range(0));
  if (GetWordManager::NowDayWillStudyWord(day) != PeerDayList(day)) {
    state.SkipWithError("day list differs from the peer");
    return;
  }
  for (auto _ : state) {
    auto list = GetWordManager::NowDayWillStudyWord(day);
    benchmark::DoNotOptimize(list.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
  state.counters["candidates"] = GetWordManager::GetNewWordStart(day);
}

void BM_PeerFullSort(benchmark::State& state) {
  const int day = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto list = PeerDayList(day);
    benchmark::DoNotOptimize(list.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_NowDayWillStudyWord)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_PeerFullSort)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity();

// Collects per-day times of both runs so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string name = r.benchmark_name();
      auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      int day = std::stoi(name.substr(slash + 1));
      double t = r.GetAdjustedRealTime();
      (name.rfind("BM_Peer", 0) == 0 ? g_peer : g_ours)[day] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (auto& [day, ours] : g_ours)
    if (g_peer.count(day))
      std::printf("day %6d: peer (full stable sort) / ours = %.1fx\n", day, g_peer[day] / ours);
  benchmark::Shutdown();
  return 0;
}
