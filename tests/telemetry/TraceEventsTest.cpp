// The event operations and the record made by Trace: user fields, msg, the log line, the
// little state of classes, play-together phases and automatic play, and what goes to the
// Android side. The audio clock stays below 3 seconds, so everything stays queued.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>

#include "platform/SettingsStore.h"
#include "services/AccountInfo.h"
#include "telemetry/TelemetryFixture.h"

namespace telemetry_test {
namespace {

// Adds a view of the queue that puts tags and msg into one text, so a table row can state both and
// their order at once.
class TraceEventsTest : public TelemetryFixture {
 protected:
  // The tag and msg are joined by one space even when msg is empty, which is why a logout is
  // expected as "logout " with a trailing space.
  std::vector<std::string> Queue() const {
    std::vector<std::string> out;
    for (const auto& r : TraceHelper::Queued()) out.push_back(r.tags + " " + r.msg);
    return out;
  }
};

// Runs short scripts of calls and compares the queued records and the warnings they leave, both in
// order. Times in the records are differences on the audio clock. The steps are binary fractions
// such as 0.25 and 1.5, so the expected numbers print exactly.
TEST_F(TraceEventsTest, Operations) {
  using TH = TraceHelper;
  // A case receives the clock so that it can let time pass between its own calls; cases that
  // ignore it run at a standstill and report 0.0.
  struct Case {
    const char* name;
    std::function<void(platform::ManualClock&)> run;
    std::vector<std::string> queue;     // tags and msg of the records
    std::vector<std::string> warnings;
  } cases[] = {
      {"click login remembers the origin",
       [](auto&) { TH::ClickLogin("menu"); TH::Login(); },
       {R"(click_login {"from":"menu"})", R"(login {"from":"menu","info":"yes","account_id":-1})"}, {}},
      {"login origin defaults to auto", [](auto&) { TH::Login(); },
       {R"(login {"from":"auto","info":"yes","account_id":-1})"}, {}},
      {"logout and unit", [](auto&) { TH::Logout(); TH::ClickUnit("u2", 1); },
       {"logout ", R"(click_unit {"unit":"u2","type":1})"}, {}},
      {"class by name, out finished",
       [](auto& c) { TH::ClassIn("c7"); c.Advance(1.5); TH::ClassOut(1); },
       {R"(class_enter {"classid":"c7"})", R"(class_out {"classid":"c7","type":1,"time":1.5})"}, {}},
      {"class from the location",
       [](auto&) { Navigator::Location = {0, 2}; TH::ClassIn(); },
       {R"(class_enter {"classid":"class_01_03"})"}, {}},
      {"location of the wrong length",
       [](auto&) { Navigator::Location = {1}; TH::ClassIn(); TH::ClassOut(1); },
       {}, {"    Trace Warning: ClassIn not in class", "    Trace Warning: ClassOut no current class"}},
      {"a class not closed is forgotten",
       [](auto&) { TH::ClassIn("a"); TH::ClassIn("b"); },
       {R"(class_enter {"classid":"a"})", R"(class_enter {"classid":"b"})"},
       {"    Trace Warning: ClassIn prev class not out"}},
      {"class out without a class", [](auto&) { TH::ClassOut(0); }, {}, {"    Trace Warning: ClassOut no current class"}},
      {"cecra 0 keeps the class open",
       [](auto&) { TH::ClassIn("k"); TH::TraceCECRA(0); TH::ClassOut(2); },
       {R"(class_enter {"classid":"k"})", R"(page_cecra {"classid":"k","type":1})",
        R"(class_out {"classid":"k","type":2,"time":0.0})"},
       {}},
      {"cecra negative ends the class with type 3",
       [](auto& c) { TH::ClassIn("k"); c.Advance(2); TH::TraceCECRA(-2); TH::ClassOut(1); },
       {R"(class_enter {"classid":"k"})", R"(class_out {"classid":"k","type":3,"time":2.0})",
        R"(page_cecra {"classid":"k","type":3})"},
       {"    Trace Warning: ClassOut no current class"}},
      {"cecra positive is type 2", [](auto&) { TH::ClassIn("k"); TH::TraceCECRA(4); },
       {R"(class_enter {"classid":"k"})", R"(class_out {"classid":"k","type":2,"time":0.0})",
        R"(page_cecra {"classid":"k","type":2})"},
       {}},
      {"cecra without a class", [](auto&) { TH::TraceCECRA(0); }, {R"(page_cecra {"classid":null,"type":1})"}, {}},
      {"play together inside a class, closed by class out",
       [](auto& c) {
         // The class opens at 0.5, play-together starts at 1.5 and ClassOut comes at 1.75. The
         // phase therefore lasts 0.25 and the class 1.25, and the phase is closed before the class
         // is.
         TH::ClassIn("k"); TH::ClickPlayTogether(); c.Advance(1); TH::EnterPlayTogether();
         // The second enter finds the phase already running and only warns; it adds no record.
         TH::EnterPlayTogether(); c.Advance(0.25); TH::ClassOut(1);
       },
       {R"(class_enter {"classid":"k"})", R"(click_play_together {"classid":"k"})", R"(play_together {"classid":"k"})",
        R"(exit_play_together {"classid":"k","time":0.25})", R"(class_out {"classid":"k","type":1,"time":1.25})"},
       {"    Trace Warning: EnterPlayTogether in wrong state"}},
      {"a class opened over another keeps the running play-together phase",
       [](auto& c) {
         // The phase starts at 0.5 under class a. The second enter, at 1.5, is refused and must
         // not move that start.
         TH::ClassIn("a"); TH::EnterPlayTogether(); c.Advance(1); TH::ClassIn("b"); TH::EnterPlayTogether();
         // The exit comes at 2.0, so the time is 2.0 - 0.5 = 1.5. The class id is that of the
         // class open at the exit, hence b and not a.
         c.Advance(0.5); TH::ExitPlayTogether();
       },
       {R"(class_enter {"classid":"a"})", R"(play_together {"classid":"a"})", R"(class_enter {"classid":"b"})",
        R"(exit_play_together {"classid":"b","time":1.5})"},
       {"    Trace Warning: ClassIn prev class not out", "    Trace Warning: EnterPlayTogether in wrong state"}},
      {"play together without a class",
       [](auto&) { TH::ClickPlayTogether(); TH::EnterPlayTogether(); TH::ExitPlayTogether(); },
       {R"(click_play_together {"classid":null})"},
       {"    Trace Warning: EnterPlayTogether in wrong state", "    Trace Warning: ExitPlayTogether in wrong state"}},
      {"auto play restarts and stops once",
       [](auto& c) {
         // An exit before any start leaves neither a record nor a warning. The second enter, at
         // 2.5, takes over from the first without a stop record for "manual".
         TH::ExitAutoPlay(); TH::EnterAutoPlay("manual"); c.Advance(2); TH::EnterAutoPlay("idle"); c.Advance(0.5);
         // The first exit comes at 3.0 and reports 0.5, counted from the later start. The second
         // finds nothing running and stays silent, unlike the play-together exit, which warns.
         TH::ExitAutoPlay(); TH::ExitAutoPlay();
       },
       {R"(start_autoplay {"info":"manual"})", R"(start_autoplay {"info":"idle"})",
        R"(stop_autoplay {"info":"idle","duration":0.5})"},
       {}},
  };
  // The cases share one fixture, so everything a case could inherit from the one before is put
  // back by hand here.
  for (const auto& c : cases) {
    // Drops the queue, the open class and the running phases; otherwise a case that leaves its
    // class open would give the next one a warning it does not expect.
    TraceHelper::ForgetRunState();
    Navigator::Location.clear();
    // A new capture starts empty, so Warnings() sees the lines of this case only.
    log_ = std::make_unique<platform::ScopedLogCapture>();
    // Set before the run because the cases advance the clock. The longest of them adds 2.5 and
    // ends at 3.0, where an upload is still not due.
    clock_->Set(0.5);
    c.run(*clock_);
    EXPECT_EQ(Queue(), c.queue) << c.name;
    EXPECT_EQ(Warnings(), c.warnings) << c.name;
  }
}

// Pins the fields that every record gets without a user, and the log line in its two forms, with
// and without parameters.
TEST_F(TraceEventsTest, RecordFieldsAndLogLine) {
  TraceHelper::Trace("quit");
  TraceHelper::Trace("show_reading", TraceParams{{"unit", "u1"}});
  auto q = TraceHelper::Queued();
  ASSERT_EQ(q.size(), 2u);
  // Missing parameters look different in the two places: msg is empty, while the log line prints
  // 'null'.
  EXPECT_EQ(q[0].msg, "") << "no parameters: empty msg";
  EXPECT_TRUE(log_->Contains("    Trace: 'quit', 'null'"));
  EXPECT_TRUE(log_->Contains(R"(    Trace: 'show_reading', '{"unit":"u1"}')"));
  // The stamp comes from the running system's time, so only its shape can be checked; regex_match
  // requires the whole text to fit, with no fraction or offset after the seconds.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const auto& r : q) {
    EXPECT_EQ(r.trace_type, 0);
    EXPECT_EQ(r.user_type, -1);
    EXPECT_EQ(r.user_id, -1);
    EXPECT_EQ(r.att, "");
    EXPECT_TRUE(std::regex_match(r.create_time, stamp)) << r.create_time;
  }
}

// Checks where the user id of a record comes from. A login's own account_id comes first, then the
// cached account info, and without either both fields are -1. A known user has type 0.
TEST_F(TraceEventsTest, UserOfTheRecord) {
  struct Case {
    const char* name;
    // When empty, the case runs with no cached account at all, which is not the same as an account
    // with id 0.
    std::optional<int> account_info;
    const char* tags;
    std::optional<TraceParams> params;
    int user_type, user_id;
  } cases[] = {
      {"nobody", std::nullopt, "quit", std::nullopt, -1, -1},
      {"login carries its id without account info", std::nullopt, "login", TraceParams{{"account_id", 17}}, 0, 17},
      {"login id beats account info", 5, "login", TraceParams{{"account_id", 17}}, 0, 17},
      {"account info", 5, "quit", std::nullopt, 0, 5},
      {"account_id outside a login is only a parameter", std::nullopt, "quit", TraceParams{{"account_id", 17}}, -1, -1},
  };
  for (const auto& c : cases) {
    TraceHelper::ForgetRunState();
    // The account is shared static state, so a case without one must clear what the case before it
    // may have set.
    CacheHelper::s_account_info.reset();
    if (c.account_info) CacheHelper::s_account_info = std::make_shared<AccountInfo>(AccountInfo{*c.account_info});
    TraceHelper::Trace(c.tags, c.params);
    auto q = TraceHelper::Queued();
    // Stops the test if the record is missing, because q[0] below would read past the end.
    ASSERT_EQ(q.size(), 1u) << c.name;
    EXPECT_EQ(q[0].user_type, c.user_type) << c.name;
    EXPECT_EQ(q[0].user_id, c.user_id) << c.name;
  }
  CacheHelper::s_account_info.reset();
}

// With no account info cached, Login takes the id from the settings store, and the same 23 shows
// up in the msg and as the user of the record. With nothing stored the id is -1, as the table of
// operations shows.
TEST_F(TraceEventsTest, LoginUsesTheStoredCredential) {
  platform::SettingsStore::Instance().SetInt(CacheHelper::kAccountIdKey, 23);
  TraceHelper::Login();
  auto q = TraceHelper::Queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].msg, R"({"from":"auto","info":"yes","account_id":23})");
  EXPECT_EQ(q[0].user_id, 23);
}

// Checks which bridge calls an event causes and in what order. Special events make a call of their
// own first, and the general event call follows in each case. ClassOut(1) counts as a finished
// level, ClassOut(3) as a failed one.
TEST_F(TraceEventsTest, ForwardedToAndroid) {
  const std::string device = TraceHelper::GetDeviceID();
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> methods;
  } cases[] = {
      {"plain event", [] { TraceHelper::Trace("quit"); }, {"OnEventOneParameterAndJson"}},
      {"login with an id", [] { TraceHelper::Trace("login", TraceParams{{"account_id", 9}}); },
       {"Login", "OnEventOneParameterAndJson"}},
      {"login without an id", [] { TraceHelper::Trace("login", TraceParams{{"from", "x"}}); },
       {"OnEventOneParameterAndJson"}},
      {"logout", [] { TraceHelper::Logout(); }, {"Logout", "OnEventOneParameterAndJson"}},
      {"class finished", [] { TraceHelper::ClassIn("c"); TraceHelper::ClassOut(1); },
       {"StartLevel", "OnEventOneParameterAndJson", "FinishLevel", "OnEventOneParameterAndJson"}},
      {"class failed", [] { TraceHelper::ClassIn("c"); TraceHelper::ClassOut(3); },
       {"StartLevel", "OnEventOneParameterAndJson", "FailLevel", "OnEventOneParameterAndJson"}},
  };
  for (const auto& c : cases) {
    // The bridge file is appended to by successive calls, so it is removed to leave only the calls
    // of this case.
    std::filesystem::remove(BridgePath());
    TraceHelper::ForgetRunState();
    c.run();
    EXPECT_EQ(BridgeMethods(), c.methods) << c.name;
  }

  std::filesystem::remove(BridgePath());
  TraceHelper::Trace("login", TraceParams{{"account_id", 9}, {"from", "menu"}});
  auto lines = BridgeLines();
  ASSERT_EQ(lines.size(), 2u);
  // The id is a number in the parameters but a text in the call.
  EXPECT_EQ(lines[0], R"({"method":"Login","args":["Weixin","9"]})");
  // The record and the bridge call carry the same stamp, so the expected text is built from the
  // record instead of reading the time again.
  std::string ts = TraceHelper::Queued().back().create_time;
  // The second argument is itself a JSON text inside a JSON string, hence the escaped quotes. The
  // userid 9 comes from the login's account_id, and the parameters follow the fixed entries in
  // their own order.
  EXPECT_EQ(lines[1], R"({"method":"OnEventOneParameterAndJson","args":["login","{\"timestamp\":\")" + ts +
                          R"(\",\"userid\":\"9\",\"account_id\":\"9\",\"from\":\"menu\"}"]})");
}

TEST_F(TraceEventsTest, AppStartMapAndParameterOverrides) {
  CacheHelper::AppDescription app;
  app.version = "1.0.4";
  app.channel_tag = "Pilo";
  app.platform_tag = "OTT";
  CacheHelper::SetAppDescription(app);
  TraceHelper::ForgetRunState();
  EXPECT_EQ(TraceHelper::GetAppInfo(), "TAVI;1.0.4;Pilo;OTT");
  const std::string device = TraceHelper::GetDeviceID();
  TraceHelper::Trace("app_start");
  std::string ts = TraceHelper::Queued().back().create_time;
  // One "key:" line per member, in the map's order; the device stands in for the user.
  std::vector<std::string> keys;
  // Searching backwards from position 0 can only match at the start, so this keeps the lines that
  // begin with "key:".
  for (const auto& l : log_->lines())
    if (l.text.rfind("key:", 0) == 0) keys.push_back(l.text);
  EXPECT_EQ(keys, (std::vector<std::string>{"key:timestamp  value:" + ts, "key:userid  value:" + device,
                                            "key:versionid  value:TAVI;1.0.4;Pilo;OTT",
                                            "key:equipmentid  value:" + device, "key:channelid  value:Pilo"}));
  // A parameter named like a map entry replaces it in place; values travel as texts.
  std::filesystem::remove(BridgePath());
  // Nobody is logged in, so userid would hold the device id; the parameter puts "me" there, and
  // the entry keeps its second place. Of the others, 2.5 becomes "2.5", null becomes an empty text
  // and 3 becomes "3".
  TraceHelper::Trace("e", TraceParams{{"time", 2.5}, {"userid", "me"}, {"n", nullptr}, {"i", 3}});
  auto lines = BridgeLines();
  ASSERT_EQ(lines.size(), 1u);
  ts = TraceHelper::Queued().back().create_time;
  EXPECT_EQ(lines[0], R"({"method":"OnEventOneParameterAndJson","args":["e","{\"timestamp\":\")" + ts +
                          R"(\",\"userid\":\"me\",\"time\":\"2.5\",\"n\":\"\",\"i\":\"3\"}"]})");
  // The description is static and would otherwise carry over into later tests.
  CacheHelper::SetAppDescription(CacheHelper::AppDescription{});
}

// Trace must not throw into the code that reports an event. The two failures differ in what
// survives: parameters that cannot be written cost the record, a broken bridge does not.
TEST_F(TraceEventsTest, FailuresNeverReachTheCaller) {
  // A value the JSON writer refuses: logged, nothing recorded.
  TraceHelper::Trace("bad", TraceParams{{"time", std::numeric_limits<double>::infinity()}});
  EXPECT_TRUE(TraceHelper::Queued().empty());
  EXPECT_TRUE(log_->Contains("    Trace Error: 'bad'"));
  // A bridge that cannot be reached: the record is queued all the same.
  platform::Settings s = platform::Settings::Current();
  // The parent folders do not exist, so the bridge file cannot be created there; TearDown puts the
  // saved settings back.
  s.data_dir = dir_ + "/missing/folder";
  platform::Settings::SetCurrent(s);
  TraceHelper::Trace("quit");
  EXPECT_EQ(QueuedTags(), std::vector<std::string>{"quit"});
  EXPECT_TRUE(log_->Contains("    Trace Error: 'quit': AndroidBridge: cannot open"));
}

}  // namespace
}  // namespace telemetry_test
