// The end of a run without the quit dialog (a stop signal, the window closed): the records
// queued while an upload was in flight still reach the service within the stop's wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frame/OrderlyStop.h"
#include "json/JsonData.h"
#include "json/JsonMapper.h"
#include "services/ServicesFixture.h"
#include "telemetry/TraceHelper.h"

namespace services_test {
namespace {

double RealNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class OrderlyStopTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    TraceHelper::ForgetRunState();
  }
  void TearDown() override {
    TraceHelper::ForgetRunState();
    ServicesFixture::TearDown();
  }
  // The tags of the service's last `n` records, oldest first.
  std::vector<std::string> LastTags(int n) {
    std::string out;
    EXPECT_EQ(service().RunTool({"traces", "--last", std::to_string(n), "--data-dir", service().DataDir()}, out), 0);
    std::vector<std::string> tags;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      tags.push_back(*JsonMapper_1_0::JsonMapper::ToObject<JsonMapper_1_0::JsonData>(out.substr(at, end - at))
                          .ObjectValue.at("tags")
                          .StringValue);
    return tags;
  }
};

TEST_F(OrderlyStopTest, RecordsQueuedDuringAnUploadGoOutBeforeTheRunEnds) {
  clock_->Set(100);
  const std::string unit = "stop-" + std::to_string(::getpid());
  TraceHelper::ClickUnit(unit, 1);
  // The upload's answer can only come with a frame: the closed reading screen waits behind it.
  ASSERT_TRUE(TraceHelper::s_tb_is_sending);
  clock_->Advance(0.5);
  TraceHelper::Trace("page_reading", TraceParams{{"unit", unit}});

  OrderlyStop stop;
  const double began = RealNow();
  stop.Begin(*app_, began);
  while (!stop.Over(*app_, RealNow())) {
    app_->Step(1.0 / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LT(RealNow() - began, OrderlyStop::kWaitSeconds) << "the wait ran out";
  EXPECT_FALSE(TraceHelper::s_tb_is_sending);
  EXPECT_TRUE(TraceHelper::Queued().empty());
  EXPECT_EQ(LastTags(2), (std::vector<std::string>{"click_unit", "page_reading"}));
}

}  // namespace
}  // namespace services_test
