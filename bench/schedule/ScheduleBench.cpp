// Cost of one day list as the study day grows: every earlier word is a review candidate and
// draws one number, so the cost should rise with the day index.
#include <benchmark/benchmark.h>

#include "study/GetWordManager.h"

namespace {

void BM_NowDayWillStudyWord(benchmark::State& state) {
  const int day = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto list = RootScene::GetWordManager::NowDayWillStudyWord(day);
    benchmark::DoNotOptimize(list.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
  state.counters["candidates"] = RootScene::GetWordManager::GetNewWordStart(day);
}

BENCHMARK(BM_NowDayWillStudyWord)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
