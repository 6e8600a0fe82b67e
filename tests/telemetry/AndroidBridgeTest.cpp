// The Android bridge on desktop: one JSON line per call with the method and its arguments in
// order, the debug-log lines written before each call, and a call that cannot be delivered.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/AndroidBridge.h"
#include "telemetry/CommunicationScenaToAndroid.h"
#include "telemetry/TelemetryFixture.h"

namespace telemetry_test {
namespace {

using Bridge = CommunicationScenaToAndroid;

// Calls the bridge's static functions and compares what they leave behind: the JSON lines in the
// bridge file, and the log texts captured on the way. The fixture supplies the data folder and
// both readers. The bridge file grows with each call, so a test that wants a single line has to
// remove the file first. The last test moves the data folder to a path that does not exist and
// expects the failure to reach the caller as an exception.
class AndroidBridgeTest : public TelemetryFixture {};

TEST_F(AndroidBridgeTest, EveryOperationWritesItsLine) {
  // The dictionary travels as one string argument that itself contains JSON, which is why its
  // quotes appear escaped in the expected lines. The empty value checks that such a key is still
  // sent and logged.
  Bridge::Dict d{{"a", "1"}, {"b", ""}};
  struct Case {
    std::function<void()> call;
    std::string line;
    // Order and number must match exactly, so an empty list means the call has to stay silent.
    std::vector<std::string> log;  // info lines written by the call
  } cases[] = {
      {[] { Bridge::PlayVideo("v.mp4"); }, R"({"method":"PlayVideo","args":["v.mp4"]})", {}},
      {[] { Bridge::PauseVideo("p"); }, R"({"method":"PauseVideo","args":["p"]})", {}},
      {[] { Bridge::ContinueVideo("c"); }, R"({"method":"ContinueVideo","args":["c"]})", {}},
      {[] { Bridge::HideView(); }, R"({"method":"HideView","args":[]})", {}},
      {[] { Bridge::Login("Weixin", "42"); }, R"({"method":"Login","args":["Weixin","42"]})",
       {"调用Android登录接口---------------- 42"}},
      {[] { Bridge::Logout(); }, R"({"method":"Logout","args":[]})", {"调用Android登出接口----------------"}},
      {[] { Bridge::OnEventTwoParameter("e", "x"); }, R"({"method":"OnEventTwoParameter","args":["e","x"]})",
       {"调用Android两个参数的接口----------------"}},
      {[&] { Bridge::OnEventOneParameterAndJson("ev", d); },
       R"({"method":"OnEventOneParameterAndJson","args":["ev","{\"a\":\"1\",\"b\":\"\"}"]})",
       {"调用Android一个参数和Json的接口----------------event:ev", "key:a  value:1", "key:b  value:"}},
      {[&] { Bridge::OnEventTwoParameterAndJson("e", "f", d); },
       R"({"method":"OnEventTwoParameterAndJson","args":["e","f","{\"a\":\"1\",\"b\":\"\"}"]})",
       {"调用Android两个参数和Json的接口----------------"}},
      {[] { Bridge::StartLevel("class_01_03"); }, R"({"method":"StartLevel","args":["class_01_03"]})",
       {"调用Android开始关卡接口---------------- class_01_03"}},
      {[] { Bridge::FinishLevel("L"); }, R"({"method":"FinishLevel","args":["L"]})",
       {"调用Android完成关卡接口---------------- L"}},
      {[] { Bridge::FailLevel("L"); }, R"({"method":"FailLevel","args":["L"]})",
       {"调用Android失败关卡接口---------------- L"}},
      {[&] { Bridge::OnEventValue("count", d, -7); },
       R"({"method":"OnEventValue","args":["count","{\"a\":\"1\",\"b\":\"\"}",-7]})",
       {"调用Android计数接口----------------"}},
  };
  for (const auto& c : cases) {
    // Without this the lines of earlier cases would still be in the file and the comparison with a
    // single line would fail.
    std::filesystem::remove(BridgePath());
    // A new capture for each case keeps the log lines of earlier calls out of this one.
    log_ = std::make_unique<platform::ScopedLogCapture>();
    c.call();
    EXPECT_EQ(BridgeLines(), std::vector<std::string>{c.line});
    std::vector<std::string> logged;
    for (const auto& l : log_->lines()) logged.push_back(l.text);
    EXPECT_EQ(logged, c.log) << c.line;
  }
}

TEST_F(AndroidBridgeTest, LinesAppendAndTextsAreEscaped) {
  Bridge::PlayVideo("say \"hi\"\\\n");
  Bridge::Login("Weixin", "读卡");
  EXPECT_EQ(BridgeLines(), (std::vector<std::string>{R"({"method":"PlayVideo","args":["say \"hi\"\\\n"]})",
                                                     R"({"method":"Login","args":["Weixin","读卡"]})"}));
}

TEST_F(AndroidBridgeTest, UndeliverableCallReachesTheCaller) {
  platform::Settings s = platform::Settings::Current();
  // The folder is changed after the fixture's set-up, so the throw also shows that the bridge uses
  // the settings current at the time of the call and does not create missing folders.
  s.data_dir = dir_ + "/missing/folder";
  platform::Settings::SetCurrent(s);
  EXPECT_THROW(Bridge::Logout(), std::runtime_error);
  EXPECT_THROW(Bridge::OnEventOneParameterAndJson("e", {}), std::runtime_error);
}

}  // namespace
}  // namespace telemetry_test
