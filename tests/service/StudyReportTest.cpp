// The parent's report worked out in process: dates on the family's clock, today's words and
// which were seen, streak, days studied, words met per theme, and the 30-day figures from traces
// of several days; and the page escaping what storage holds.
#include "service/StudyReport.h"

#include <gtest/gtest.h>

#include <set>

#include "study/GetWordManager.h"

namespace service {
namespace {

// 2024-03-10 04:00:00 UTC: noon in China.
constexpr int64_t kNow = 1710043200;
// Shifting by 480 minutes before the whole-number division gives the day number in China rather
// than in UTC: 1710043200 + 28800 = 1710072000, which is 19792 full days with 43200 seconds (noon)
// left over.
constexpr int64_t kToday = (kNow + 480 * 60) / 86400;

// Ids run from 100 in study order, so the word at index k has id 100 + k and theme k % 3. Tests
// lean on this arithmetic: id 142 is index 42, and 42 % 3 = 0 puts it in the first theme.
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

// Each trace belongs to user 7, so a test that wants its traces counted sets account_id to 7 as
// well.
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
  // 04:00 UTC less 300 minutes falls on the evening before, so the date written in the table is
  // replaced here. The index is by position: a row inserted above it would shift the correction to
  // the wrong case.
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
  // Times are in UTC while the expected days are China's. 15:30Z on the 9th is 23:30 that evening,
  // but 16:10Z is already 00:10 on the 10th and so belongs to today.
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
  // A fatal check, because the lines below index into the list.
  ASSERT_EQ(d.today.size(), RootScene::GetWordManager::NowDayWillStudyWord(5).size());
  EXPECT_EQ(d.today[0].id, 141);
  EXPECT_TRUE(d.today[0].seen);
  // The fourth word of the day is 144, which the seen list does not hold.
  EXPECT_FALSE(d.today[3].seen);
  EXPECT_EQ(d.today_seen, 3) << "999 is not one of today's words";
  // The 6th, 9th and 10th of March. The settings click, the unreadable reading and the record
  // without a valid time add no day.
  EXPECT_EQ(d.days_studied, 3);
  EXPECT_EQ(d.streak, 2) << "yesterday and today";
  // One entry per calendar day, oldest first, with idle days included. Index 29 is today, 28
  // yesterday, and 25 is four days ago, the 6th.
  ASSERT_EQ(d.last30.size(), 30u);
  EXPECT_EQ(d.last30.back().date, kToday);
  EXPECT_EQ(d.last30.back().cards, 3);
  EXPECT_DOUBLE_EQ(d.last30.back().minutes, 1.0);
  // The seen count runs on within a day, so the larger of 12 and 17 is kept; adding them would
  // give 29.
  EXPECT_EQ(d.last30[28].cards, 17) << "the day's furthest point";
  // Reading time is summed whatever its unit: 90 s for today's list and 30 s for a theme make 120
  // s, or 2 minutes.
  EXPECT_DOUBLE_EQ(d.last30[28].minutes, 2.0);
  EXPECT_EQ(d.last30[25].cards, 20);
  EXPECT_DOUBLE_EQ(d.last30[25].minutes, 5.0);
  // The 7th holds only the reading whose message is not JSON; the day keeps its entry, with zero
  // cards.
  EXPECT_EQ(d.last30[26].cards, 0);
  // Words met: the catalog's words the seen list holds (999 is none of them), by theme.
  EXPECT_EQ(d.words_met, 3);
  // 90 words dealt out in turn to three themes give 30 each, in the order the themes first appear.
  ASSERT_EQ(d.themes.size(), 3u);
  EXPECT_EQ(d.themes[0].name, "动物");
  EXPECT_EQ(d.themes[0].met, 1) << "142";
  EXPECT_EQ(d.themes[1].met, 1) << "143";
  EXPECT_EQ(d.themes[2].met, 1) << "141";
  EXPECT_EQ(d.themes[0].total, 30);

  // A short study order wraps: no word is listed twice.
  in.content = Content(30);
  // Day 5 starts at index 41, past the end of a 30-word order, so the indices must wrap. The
  // insert reports false on a repeated id, which fails the check and prints that id.
  std::set<int> ids;
  for (const auto& w : StudyReport::Compute(in).today) EXPECT_TRUE(ids.insert(w.id).second) << w.id;
}

// Two study days and then today, with the cards each showing put on screen; ids 100 + index.
TEST(StudyReportTest, ExactFiguresFromAFewStudyDays) {
  // The shown cards travel as a string that itself holds a list, so the value is quoted inside the
  // JSON and not a bare array. The day counts from zero.
  auto progress = [](const std::string& time, int day, const std::string& shown, int seen, int total) {
    return Trace(time, "study_progress", R"({"seen":)" + std::to_string(seen) + R"(,"total":)" + std::to_string(total) +
                                             R"(,"day":)" + std::to_string(day) + R"(,"shown":")" + shown + R"("})");
  };
  auto reading = [](const std::string& time, double seconds) {
    return Trace(time, "page_reading", R"({"info":"","duration":)" + std::to_string(seconds) + R"(,"unit":"today"})");
  };
  ReportInput in;
  in.account_id = 7;
  in.now = kNow;
  in.content = Content(200);
  in.now_day = "1";
  // Every card ever seen: day 0's nine and day 1's new nine.
  in.card_old_list = "[100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117]";
  in.traces = {
      // Day 0 (ids 100-108), all nine, two days ago at 20:00 in China.
      progress("2024-03-08T12:00:00Z", 0, "[100,101,102,103,104,105,106,107,108]", 9, 9),
      reading("2024-03-08T12:00:00Z", 300),
      // Day 1: its new 109-117 and the review 103; the reviews 104 and 105 skipped.
      progress("2024-03-09T12:00:00Z", 1, "[109,110,111,112,113,114,115,116,117,103]", 10, 12),
      reading("2024-03-09T12:05:00Z", 240),
  };
  {
    SCOPED_TRACE("not studied yet today");
    ReportData d = StudyReport::Compute(in);
    EXPECT_FALSE(d.studied_today);
    EXPECT_EQ(d.day, 1) << "day 1's list was not finished";
    // Nine new words, 109 to 117, and the three reviews 103, 104 and 105.
    ASSERT_EQ(d.today.size(), 12u);
    EXPECT_EQ(d.today_seen, 0) << "the seen list holds all twelve, but none was read today";
    for (const auto& w : d.today) EXPECT_FALSE(w.seen) << w.id;
    EXPECT_EQ(d.words_met, 18);
    // A day that has not been studied yet does not break the streak: it is counted back from
    // yesterday, over the 9th and the 8th.
    EXPECT_EQ(d.streak, 2);
    EXPECT_EQ(d.days_studied, 2);
    const ReportDay& yesterday = d.last30[28];
    EXPECT_EQ(yesterday.study_day, 1);
    // Ten cards shown out of twelve, so the day stays unfinished. The day before had nine of nine
    // and counts as finished.
    EXPECT_EQ(yesterday.cards, 10);
    EXPECT_EQ(yesterday.total, 12);
    EXPECT_FALSE(yesterday.Finished());
    EXPECT_DOUBLE_EQ(yesterday.minutes, 4.0);
    ASSERT_EQ(yesterday.new_words.size(), 9u);
    EXPECT_EQ(yesterday.new_words.front().id, 109);
    EXPECT_TRUE(d.last30[27].Finished());
    std::vector<int> revise;
    for (const auto& w : d.revise) revise.push_back(w.id);
    EXPECT_EQ(revise, (std::vector<int>{104, 105})) << "skipped on day 1, not seen since";
    EXPECT_EQ(d.tomorrow_day, 1) << "today's list is still to finish";
    // The value is seconds already moved to the family's clock, not UTC. It comes from the latest
    // trace, the reading at 12:05Z, and not from the progress record five minutes earlier.
    EXPECT_EQ(d.last_study, 1709985900 + 480 * 60) << "yesterday 20:05 in China";
    std::string html = StudyReport::Html(d, {7, "小明"});
    EXPECT_NE(html.find("今天还没有学习"), std::string::npos);
    EXPECT_NE(html.find("上次学习 <span id=\"last-time\">3月9日 20:05"), std::string::npos);
    EXPECT_NE(html.find("id=\"who\">小明<"), std::string::npos);
  }
  // Day 1 again this morning: 104, 105 and 109 read, and the TV now counts the list as seen.
  in.traces.push_back(progress("2024-03-10T03:30:00Z", 1, "[104,105,109]", 12, 12));
  in.traces.push_back(reading("2024-03-10T03:30:00Z", 150));
  {
    SCOPED_TRACE("studied today");
    ReportData d = StudyReport::Compute(in);
    EXPECT_TRUE(d.studied_today);
    // The trace itself says 12 seen, because the TV counts cards from earlier days too. The list
    // of shown cards wins over that number when it is present.
    EXPECT_EQ(d.today_seen, 3) << "only what today's showing put on screen";
    int marked = 0;
    // Counts the marks on the words separately from today_seen, so that the list and the figure
    // above it cannot drift apart unnoticed.
    for (const auto& w : d.today) marked += w.seen;
    EXPECT_EQ(marked, 3);
    EXPECT_DOUBLE_EQ(d.today_minutes, 2.5);
    EXPECT_EQ(d.streak, 3);
    // 104 and 105, skipped yesterday, were both shown this morning and so drop out.
    EXPECT_TRUE(d.revise.empty());
    EXPECT_EQ(d.tomorrow_day, 2);
    ASSERT_FALSE(d.tomorrow.empty());
    // Days 0 and 1 used up nine new words each, indices 0 to 17, so day 2 begins at index 18.
    EXPECT_EQ(d.tomorrow.front().id, 118) << "day 2's first new word";
    EXPECT_TRUE(d.tomorrow.front().fresh);
    std::string html = StudyReport::Html(d, {7, ""});
    // The page differs from the data in places: 2.5 minutes is shown as 3, day 2 as the third day,
    // and a time from today without its date. An empty name falls back to a label with the account
    // id.
    for (const char* part : {"id=\"today-seen\">3<", "id=\"today-total\">12<", "id=\"today-minutes\">3<",
                             "id=\"last-time\">11:30<", "id=\"streak\">3<", "id=\"met\">18<", "id=\"revise-count\">0<",
                             "明天的单词 · 第 3 天", "学习者 7"})
      EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  // An older TV's records say no day and no cards: its own count stands.
  in.traces = {Trace("2024-03-10T03:30:00Z", "study_progress", R"({"seen":7,"total":12})")};
  // Without a shown list the seen count of 7 is used for the cards, and the day comes from
  // now_day.
  ReportData d = StudyReport::Compute(in);
  EXPECT_EQ(d.last30.back().cards, 7);
  EXPECT_EQ(d.day, 1);
}

TEST(StudyReportTest, NamesAreKeptShortAndPlain) {
  struct Case {
    std::string given, kept;
  } cases[] = {
      {"  小明  ", "小明"},
      {"Amy\nLee", "Amy"},                        // a control character ends it
      {std::string(30, 'a'), std::string(20, 'a')},
      {"一二三四五六七八九十一二三四五六七八九十多", "一二三四五六七八九十一二三四五六七八九十"},
      {"ab\xe4\xb8", "ab"},                       // a cut character is dropped
      {"", ""},
  };
  // The limit counts characters, not bytes: twenty letters are 20 bytes, while twenty Chinese
  // characters take 60 in UTF-8. The cut case ends with two bytes of a three-byte character.
  for (const auto& c : cases) EXPECT_EQ(StudyReport::CleanName(c.given), c.kept) << c.given;
}

// No now_day, no seen list and no traces are set, which is the state of a new account. The report
// must still compute and give a page of its own in place of the usual one.
TEST(StudyReportTest, ALearnerWithNothingYetGetsTheFirstDayPage) {
  ReportInput in;
  in.account_id = 8;
  in.now = kNow;
  in.content = Content(30);
  ReportData d = StudyReport::Compute(in);
  EXPECT_TRUE(d.nothing_yet);
  EXPECT_EQ(d.words_met, 0);
  EXPECT_EQ(d.streak, 0);
  std::string html = StudyReport::Html(d, {8, ""});
  EXPECT_NE(html.find("id=\"first-day\""), std::string::npos);
  // The closing quote is part of the search, so ids that merely start with the same word do not
  // match.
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
  // 103 comes first through its right answer at 01:00:10, after a wrong one, and its second right
  // answer at 01:03 adds nothing. 999 has no catalog entry to take a name from.
  EXPECT_EQ(today, (std::vector<std::string>{"w3", "w1"})) << "first said first, each once";
  // Distinct ids are counted, so 101, said right on two days, counts once. The record whose
  // word_id is a string is left out.
  EXPECT_EQ(d.said_total, 3) << "101, 103 and 999, on any day";
  std::string html = StudyReport::Html(d, {7, ""});
  EXPECT_NE(html.find("今天说对了 <b id=\"said-today\">2</b> 个单词"), std::string::npos) << html;
  EXPECT_NE(html.find("<b id=\"said-total\">3</b>"), std::string::npos);

  in.traces.clear();
  EXPECT_NE(StudyReport::Html(StudyReport::Compute(in), {7, ""}).find("今天还没有说对的单词"), std::string::npos);
}

TEST(StudyReportTest, ThePageEscapesWhatStorageHolds) {
  ReportInput in;
  in.account_id = 9;
  in.now = kNow;
  in.content = Content(30);
  // The lambda runs before the assignment, so it copies the snapshot still held in the input and
  // changes only the copy.
  in.content = [&] {
    auto c = std::make_shared<ContentSnapshot>(*in.content);
    c->words[100].en = "<script>alert(1)</script>";
    c->words[100].zh = "\"猫\" & '狗'";
    c->words[100 + 0].group_name = "<b>动物</b>";
    return c;
  }();
  // Day 0's list starts at id 100, which brings the altered word onto the page. With a day that
  // did not list it, the checks for missing raw tags could pass without testing anything.
  in.now_day = "0";
  std::string html = StudyReport::Html(StudyReport::Compute(in), {9, "<i>小明</i>"});
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  // Finding the escaped form proves that the text was printed, not dropped.
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&quot;猫&quot; &amp; &#39;狗&#39;"), std::string::npos);
  // The search includes the theme's name because the page uses bold tags of its own.
  EXPECT_EQ(html.find("<b>动物"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "no inline script of any kind";
  EXPECT_EQ(html.find("style=\""), std::string::npos) << "no inline style: the policy forbids it";
}

}  // namespace
}  // namespace service
