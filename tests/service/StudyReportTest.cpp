// The parent's report worked out in process: dates on the family's clock, today's words and
// which were seen, streak, days studied, words met per theme, and the 30-day figures from traces
// of several days; and the page escaping what storage holds.
#include "service/StudyReport.h"

#include <gtest/gtest.h>

#include "study/GetWordManager.h"

namespace service {
namespace {

// 2024-03-10 04:00:00 UTC: noon in China.
constexpr int64_t kNow = 1710043200;
constexpr int64_t kToday = (kNow + 480 * 60) / 86400;

std::shared_ptr<ContentSnapshot> Content(int words) {
  auto c = std::make_shared<ContentSnapshot>();
  for (int k = 0; k < words; ++k) {
    ReportWord w;
    w.en = "w" + std::to_string(k);
    w.zh = "字" + std::to_string(k);
    w.group_id = k % 3;
    w.group_name = std::string(k % 3 == 0 ? "动物" : k % 3 == 1 ? "水果" : "颜色");
    w.path = "00" + std::to_string(k % 3) + "/w" + std::to_string(k) + "/";
    c->words[100 + k] = w;
    c->order.push_back(100 + k);
  }
  return c;
}

TraceRecordRow Trace(const std::string& time, const std::string& tags, const std::string& msg) {
  TraceRecordRow r;
  r.create_time = time;
  r.tags = tags;
  r.msg = msg;
  r.user_id = 7;
  return r;
}

TEST(StudyReportTest, LocalDatesOnTheFamilysClock) {
  struct Case {
    std::string time;
    int offset;
    std::optional<int64_t> date;
  } cases[] = {
      {"2024-03-10T04:00:00Z", 480, kToday},
      {"2024-03-09T16:00:00Z", 480, kToday},       // midnight in China
      {"2024-03-09T15:59:59Z", 480, kToday - 1},
      {"2024-03-10T04:00:00Z", -300, kToday},      // New York: 23:00 on the 9th (set below)
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-03-10 04:00:00", 480, std::nullopt},
      {"2024-13-10T04:00:00Z", 480, std::nullopt},
      {"", 480, std::nullopt},
  };
  cases[3].date = kToday - 1;
  for (const auto& c : cases) EXPECT_EQ(StudyReport::LocalDate(c.time, c.offset), c.date) << c.time;
}

TEST(StudyReportTest, FiguresFromStoredValuesAndTracesOfSeveralDays) {
  ReportInput in;
  in.account_id = 7;
  in.now = kNow;
  in.content = Content(90);
  in.now_day = "5";
  // Day 5's list starts with its new words, indices 41..47: ids 141..147.
  in.card_old_list = "[141,142,999,143]";
  in.traces = {
      // Four days ago, then a gap, then yesterday (late at night in China) and today.
      Trace("2024-03-06T02:00:00Z", "study_progress", R"({"seen":20,"total":20})"),
      Trace("2024-03-06T02:00:00Z", "page_reading", R"({"info":"","duration":300.0,"unit":"today"})"),
      Trace("2024-03-09T15:30:00Z", "study_progress", R"({"seen":12,"total":20})"),
      Trace("2024-03-09T15:31:00Z", "study_progress", R"({"seen":17,"total":20})"),
      Trace("2024-03-09T15:31:00Z", "page_reading", R"({"info":"","duration":90.0,"unit":"today"})"),
      Trace("2024-03-09T15:40:00Z", "page_reading", R"({"info":"","duration":30.0,"unit":"动物"})"),
      Trace("2024-03-09T16:10:00Z", "study_progress", R"({"seen":3,"total":20})"),
      Trace("2024-03-09T16:10:00Z", "page_reading", R"({"info":"","duration":60.0,"unit":"today"})"),
      // Not study, or not readable: left out.
      Trace("2024-03-08T02:00:00Z", "click_settings", ""),
      Trace("2024-03-07T02:00:00Z", "page_reading", "not json"),
      Trace("garbage", "study_progress", R"({"seen":5})"),
  };
  ReportData d = StudyReport::Compute(in);
  EXPECT_FALSE(d.nothing_yet);
  EXPECT_EQ(d.day, 5);
  ASSERT_EQ(d.today.size(), RootScene::GetWordManager::NowDayWillStudyWord(5).size());
  EXPECT_EQ(d.today[0].id, 141);
  EXPECT_TRUE(d.today[0].seen);
  EXPECT_FALSE(d.today[3].seen);
  EXPECT_EQ(d.today_seen, 3) << "999 is not one of today's words";
  EXPECT_EQ(d.days_studied, 3);
  EXPECT_EQ(d.streak, 2) << "yesterday and today";
  ASSERT_EQ(d.last30.size(), 30u);
  EXPECT_EQ(d.last30.back().date, kToday);
  EXPECT_EQ(d.last30.back().cards, 3);
  EXPECT_DOUBLE_EQ(d.last30.back().minutes, 1.0);
  EXPECT_EQ(d.last30[28].cards, 17) << "the day's furthest point";
  EXPECT_DOUBLE_EQ(d.last30[28].minutes, 2.0);
  EXPECT_EQ(d.last30[25].cards, 20);
  EXPECT_DOUBLE_EQ(d.last30[25].minutes, 5.0);
  EXPECT_EQ(d.last30[26].cards, 0);
  // Words met through day 5: every index below 48, a third of them in each theme.
  EXPECT_EQ(d.words_met, 48);
  ASSERT_EQ(d.themes.size(), 3u);
  EXPECT_EQ(d.themes[0].name, "动物");
  EXPECT_EQ(d.themes[0].met, 16);
  EXPECT_EQ(d.themes[0].total, 30);

  // A short study order wraps: no word is counted twice.
  in.content = Content(30);
  EXPECT_EQ(StudyReport::Compute(in).words_met, 30);
}

TEST(StudyReportTest, ALearnerWithNothingYetGetsTheFirstDayPage) {
  ReportInput in;
  in.account_id = 8;
  in.now = kNow;
  in.content = Content(30);
  ReportData d = StudyReport::Compute(in);
  EXPECT_TRUE(d.nothing_yet);
  EXPECT_EQ(d.words_met, 0);
  EXPECT_EQ(d.streak, 0);
  std::string html = StudyReport::Html(d, 8);
  EXPECT_NE(html.find("id=\"first-day\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"today\""), std::string::npos);
}

TEST(StudyReportTest, WordsSaidRightTodayAndOverTime) {
  ReportInput in;
  in.account_id = 7;
  in.now = kNow;
  in.content = Content(30);
  in.now_day = "1";
  in.traces = {
      Trace("2024-03-08T02:00:00Z", "speak_word", R"({"word_id":101,"result":"right","tries":1})"),
      Trace("2024-03-10T01:00:00Z", "speak_word", R"({"word_id":103,"result":"not right","tries":1})"),
      Trace("2024-03-10T01:00:10Z", "speak_word", R"({"word_id":103,"result":"right","tries":2})"),
      Trace("2024-03-10T01:01:00Z", "speak_word", R"({"word_id":105,"result":"nothing heard","tries":0})"),
      Trace("2024-03-10T01:02:00Z", "speak_word", R"({"word_id":101,"result":"right","tries":1})"),
      Trace("2024-03-10T01:03:00Z", "speak_word", R"({"word_id":103,"result":"right","tries":1})"),
      // Unreadable, or a word no longer published: left out of the names, the latter still counted.
      Trace("2024-03-10T01:04:00Z", "speak_word", R"({"word_id":"104","result":"right"})"),
      Trace("2024-03-10T01:05:00Z", "speak_word", R"({"word_id":999,"result":"right","tries":1})"),
  };
  ReportData d = StudyReport::Compute(in);
  std::vector<std::string> today;
  for (const auto& w : d.said_today) today.push_back(w.en);
  EXPECT_EQ(today, (std::vector<std::string>{"w3", "w1"})) << "first said first, each once";
  EXPECT_EQ(d.said_total, 3) << "101, 103 and 999, on any day";
  std::string html = StudyReport::Html(d, 7);
  EXPECT_NE(html.find("今天说对了 <b id=\"said-today\">2</b> 个单词"), std::string::npos) << html;
  EXPECT_NE(html.find("<b id=\"said-total\">3</b>"), std::string::npos);

  in.traces.clear();
  EXPECT_NE(StudyReport::Html(StudyReport::Compute(in), 7).find("今天还没有说对的单词"), std::string::npos);
}

TEST(StudyReportTest, ThePageEscapesWhatStorageHolds) {
  ReportInput in;
  in.account_id = 9;
  in.now = kNow;
  in.content = Content(30);
  in.content = [&] {
    auto c = std::make_shared<ContentSnapshot>(*in.content);
    c->words[100].en = "<script>alert(1)</script>";
    c->words[100].zh = "\"猫\" & '狗'";
    c->words[100 + 0].group_name = "<b>动物</b>";
    return c;
  }();
  in.now_day = "0";
  std::string html = StudyReport::Html(StudyReport::Compute(in), 9);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&quot;猫&quot; &amp; &#39;狗&#39;"), std::string::npos);
  EXPECT_EQ(html.find("<b>动物"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "no inline script of any kind";
  EXPECT_EQ(html.find("style=\""), std::string::npos) << "no inline style: the policy forbids it";
}

}  // namespace
}  // namespace service
