// Texts of the trace records: parameter values as JSON and as plain text, the parameter object,
// the UTC time stamp and the batch's JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/JsonException.h"
#include "telemetry/TraceHelper.h"

namespace {

// The two forms differ on purpose. JSON keeps ".0" so that a double stays apart from an int, while
// the plain text drops it. One third has 16 digits in JSON and 15 as text. Null and "" differ in
// JSON but are both empty as text.
TEST(TraceFormat, ValueTexts) {
  struct Case {
    TraceValue value;
    const char* json;
    const char* text;
  } cases[] = {
      {TraceValue(42), "{\"v\":42}", "42"},
      {TraceValue(-1), "{\"v\":-1}", "-1"},
      {TraceValue(-1.0), "{\"v\":-1.0}", "-1"},
      {TraceValue(3.0), "{\"v\":3.0}", "3"},
      {TraceValue(2.5), "{\"v\":2.5}", "2.5"},
      {TraceValue(0.1), "{\"v\":0.1}", "0.1"},
      {TraceValue(1.0 / 3), "{\"v\":0.3333333333333333}", "0.333333333333333"},
      {TraceValue("manual"), "{\"v\":\"manual\"}", "manual"},
      {TraceValue(""), "{\"v\":\"\"}", ""},
      {TraceValue("读卡"), "{\"v\":\"\\u8BFB\\u5361\"}", "读卡"},
      {TraceValue(nullptr), "{\"v\":null}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TraceHelper::ParamsJson(TraceParams{{"v", c.value}}), c.json) << c.json;
    EXPECT_EQ(c.value.Text(), c.text) << c.json;
  }
}

// The members are in neither alphabetical nor type order, so a sorted container would fail here.
// No parameters give "{}", not an empty text.
TEST(TraceFormat, ParameterObjectKeepsInsertionOrder) {
  TraceParams p{{"unit", "u3"}, {"info", "yes"}, {"duration", 12.0}, {"from", nullptr}, {"type", 0}};
  EXPECT_EQ(TraceHelper::ParamsJson(p), R"({"unit":"u3","info":"yes","duration":12.0,"from":null,"type":0})");
  EXPECT_EQ(TraceHelper::ParamsJson(TraceParams{}), "{}");
}

// JSON has no way to write NaN, so the writer throws; Trace is what turns such a failure into a
// log line.
TEST(TraceFormat, NotANumberHasNoJsonForm) {
  EXPECT_THROW(TraceHelper::ParamsJson(TraceParams{{"time", std::numeric_limits<double>::quiet_NaN()}}),
               JsonMapper_1_0::JsonException);
}

// Covers the epoch itself, the leap day of a century year and the last second of a year.
TEST(TraceFormat, UtcTimeStamp) {
  struct Case {
    std::time_t t;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1704067199, "2023-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(TraceHelper::FormatUtc(c.t), c.text) << c.t;
}

TEST(TraceFormat, BundleMembersInOrder) {
  TraceHelper::TraceBundle b;
  b.device_id = "d1";
  b.device_info = "DM:x\nOS:y";
  b.app_info = "TAVI;1.0.4;Pilo;OTT";
  TraceHelper::Record r;
  r.create_time = "2024-01-02T03:04:05Z";
  r.trace_type = 0;
  r.tags = "quit";
  b.traces.push_back(r);
  // r was copied into the batch, so the same object can be changed for the second record; its
  // create_time and trace_type carry over.
  r.user_type = 0;
  r.user_id = 7;
  r.tags = "login";
  r.msg = R"({"from":"menu"})";
  b.traces.push_back(r);
  // The msg is JSON carried as a string, so its quotes are escaped once more and the receiver has
  // to parse it separately.
  EXPECT_EQ(TraceHelper::BundleJson(b),
            R"({"device_id":"d1","device_info":"DM:x\nOS:y","app_info":"TAVI;1.0.4;Pilo;OTT","traces":[)"
            R"({"create_time":"2024-01-02T03:04:05Z","trace_type":0,"user_type":-1,"user_id":-1,"tags":"quit","msg":"","att":""},)"
            R"({"create_time":"2024-01-02T03:04:05Z","trace_type":0,"user_type":0,"user_id":7,"tags":"login","msg":"{\"from\":\"menu\"}","att":""}]})");
}

}  // namespace
