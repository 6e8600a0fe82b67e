// The decode pool's workers and the shutdown of what their jobs use: holding the jobs waits for
// the one under way and starts no other until let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "platform/DecodePool.h"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

TEST(DecodePoolTest, HoldingJobsWaitsForTheOneUnderWayAndStartsNoOther) {
  auto started = std::make_shared<std::latch>(1);
  auto first_done = std::make_shared<std::atomic<bool>>(false);
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  DecodePool::Submit([started, first_done] {
    started->count_down();
    std::this_thread::sleep_for(200ms);
    *first_done = true;
  });
  started->wait();
  {
    auto held = DecodePool::HoldJobs();
    EXPECT_TRUE(*first_done) << "held while a job was halfway";
    // Other workers are idle: without the hold this one would run at once.
    DecodePool::Submit([second_ran] { *second_ran = true; });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(*second_ran) << "a job started while the jobs were held";
  }
  for (int i = 0; i < 500 && !*second_ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*second_ran) << "the held job never ran once let go";
}

}  // namespace
}  // namespace platform::testing
