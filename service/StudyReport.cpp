/*
 * Turns a learner's uploaded trace records into a parent's daily study report. Compute makes
 * several passes over the traces: the first groups reading time and card counts by local date, a
 * second gathers words said right, and later steps derive the streak, today's, tomorrow's and
 * revision lists, and theme totals from those per-date maps. Html then renders the resulting
 * ReportData with the bar chart, chip and theme helpers, and its class names and attributes have
 * to agree with the stylesheet and script returned by Css and Script. Dates are whole local days
 * counted from 1970-01-01 and study days count from 0, with 1 added for display. CleanName stands
 * apart from this flow and works on a name alone.
 */
#include "service/StudyReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "service/PhonePage.h"
#include "study/GetWordManager.h"

namespace service {

namespace {

using RootScene::GetWordManager;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so the leap day falls last in the
  // shifted year and needs no special case below.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years, which keeps the year of the era within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that begins on 1 March. For months after February the -3 wraps in unsigned
  // arithmetic and still gives 0 for March up to 9 for December; January and February become 10
  // and 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the year becomes
  // 1969, era 4, year of era 369 and day of year 306, so doe is 135080, and 584388 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, working through the same March-based years. Day 0 gives doe 135080,
// year of era 369, day of year 306 and month 10 counted from March, which comes back as
// 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The three corrections take out the leap days passed so far, so that dividing by 365 cannot run
  // into the next year on the last day of a leap year or of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the shift: January and February belong to the civil year after the March-based one.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Division rounded towards minus infinity, where plain C++ division rounds towards zero.
// FloorDiv(-1, 86400) is -1, so a moment just before 1970 falls on the day before and not on day
// 0. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Accepts text only when the number runs to its last character: "12" gives 12, while "12x" stops
// after two of three characters and gives nothing. Absent, empty and out-of-range text also give
// nothing, the last because stoi throws.
std::optional<int> ParseInt(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    int v = std::stoi(*text, &used);
    if (used != text->size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The seen-list text as the TV writes it: "[12,5,40]".
std::set<int> ParseSeen(const std::optional<std::string>& text) {
  // Being a set, the result drops duplicates and the order of the text. Absent text or text
  // shorter than two characters gives an empty set.
  std::set<int> out;
  if (!text || text->size() < 2) return out;
  // The last character is dropped as the closing bracket without being checked, and leading
  // brackets are skipped next. "[12,5,40]" becomes "12,5,40"; "[]" leaves a lone bracket and so an
  // empty set.
  std::string body = text->substr(0, text->size() - 1);
  size_t at = body.find_first_not_of('[');
  if (at == std::string::npos) return out;
  body = body.substr(at);
  size_t start = 0;
  // start may equal the size after a trailing comma; the piece is then empty and ParseInt turns it
  // down. A piece that is not a number is skipped and the rest of the list still counts.
  while (start <= body.size()) {
    size_t comma = body.find(',', start);
    std::string piece = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (auto v = ParseInt(piece)) out.insert(*v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string Esc(const std::string& s) { return PhonePage::Escape(s); }

// Fixed-point text, without decimals unless asked for. snprintf cuts the text at the buffer's end
// instead of writing past it.
std::string Num(double v, int decimals = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string MonthDay(int64_t date) {
  int y, m, d;
  CivilFromDays(date, y, m, d);
  return std::to_string(m) + "/" + std::to_string(d);
}

std::string LongDate(int64_t date) {
  int y, m, d;
  CivilFromDays(date, y, m, d);
  return std::to_string(m) + "月" + std::to_string(d) + "日";
}

// 1970-01-01 was a Thursday.
const char* Weekday(int64_t date) {
  static const char* kNames[] = {"周四", "周五", "周六", "周日", "周一", "周二", "周三"};
  // The remainder is negative for dates before 1970, so 7 is added to keep the index within 0 to
  // 6. Day 19723, which is 2024-01-01, leaves 4 and gives Monday.
  return kNames[((date % 7) + 7) % 7];
}

// Expects seconds already shifted to local time, as LocalSeconds returns them. The double
// remainder brings moments before 1970 into 0 to 86399 too; 90000 wraps to 3600 and prints 01:00.
std::string ClockTime(int64_t local_seconds) {
  int64_t s = ((local_seconds % 86400) + 86400) % 86400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
  return buf;
}

// Rounds halves away from zero before formatting, as Plot does, so a day of 2.5 minutes reads 3
// both in the text and above its bar. Formatting alone may print 2.
std::string Minutes(double minutes) { return Num(std::round(minutes)); }

// Minutes per day over the last 30 days as bars, each with its value; a day whose whole list was
// put on screen in green. Drawn at about its own size on a phone (viewBox units ~ CSS pixels).
std::string Plot(const std::vector<ReportDay>& days) {
  const int w = 360, h = 210, left = 34, right = 6, top = 22, bottom = 40;
  const int pw = w - left - right, ph = h - top - bottom;
  // The scale starts at 10 minutes, which keeps the division in y_of away from zero when no day
  // has minutes and stops a very short day from filling the chart.
  double max_minutes = 10;
  for (const auto& d : days) max_minutes = std::max(max_minutes, std::round(d.minutes));
  // Rounded up to a multiple of 10 so the middle tick is a whole number: a longest day of 37
  // minutes gives a top of 40 and ticks at 0, 20 and 40.
  max_minutes = std::ceil(max_minutes / 10) * 10;
  // Each day gets an equal share of the 320 units of plot width, about 10.7 for 30 days. The lower
  // bound of 1 avoids dividing by zero for an empty list.
  const double slot = static_cast<double>(pw) / std::max<size_t>(days.size(), 1);
  // SVG y grows downwards, so more minutes give a smaller y: 0 minutes lies at 170, the foot of
  // the plot, and max_minutes at 22, its top.
  auto y_of = [&](double minutes) { return top + ph - ph * minutes / max_minutes; };
  std::string svg = "<svg id=\"plot\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
                    "\" width=\"100%\" role=\"img\" aria-label=\"近30天每天的学习分钟数\">";
  // The minutes axis: its name, three ticks with grid lines.
  svg += "<text x=\"2\" y=\"12\" class=\"axis-name\">分钟</text>";
  for (double tick : {0.0, max_minutes / 2, max_minutes}) {
    const std::string y = Num(y_of(tick), 1);
    svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + y + "\" x2=\"" + std::to_string(left + pw) + "\" y2=\"" +
           y + "\" class=\"grid\"/><text x=\"" + std::to_string(left - 4) + "\" y=\"" + Num(y_of(tick) + 4, 1) +
           "\" text-anchor=\"end\" class=\"axis\">" + Num(tick) + "</text>";
  }
  // Date labels are counted back from the last entry so that today carries one: with 30 days,
  // indices 1, 8, 15, 22 and 29 are labelled. Days without study keep their slot but get no bar.
  for (size_t i = 0; i < days.size(); ++i) {
    const auto& d = days[i];
    const double x = left + slot * static_cast<double>(i);
    const double rounded = std::round(d.minutes);
    if (d.Studied()) {
      // A day studied for less than half a minute still shows a sliver.
      const double bh = std::max(ph * rounded / max_minutes, 2.0);
      // The bar takes 76% of its slot and leaves 12% free on each side, while the value is centred
      // on the slot just above it. The extra class turns the bar green through the stylesheet.
      svg += "<rect class=\"bar" + std::string(d.Finished() ? " done" : "") + "\" x=\"" + Num(x + slot * 0.12, 1) +
             "\" y=\"" + Num(top + ph - bh, 1) + "\" width=\"" + Num(slot * 0.76, 1) + "\" height=\"" + Num(bh, 1) +
             "\"/><text x=\"" + Num(x + slot / 2, 1) + "\" y=\"" + Num(top + ph - bh - 3, 1) +
             "\" text-anchor=\"middle\" class=\"value\">" + Num(rounded) + "</text>";
    }
    // The date axis: every seventh day, ending today.
    if (i % 7 == (days.size() - 1) % 7)
      svg += "<line x1=\"" + Num(x + slot / 2, 1) + "\" y1=\"" + std::to_string(top + ph) + "\" x2=\"" +
             Num(x + slot / 2, 1) + "\" y2=\"" + std::to_string(top + ph + 4) + "\" class=\"tick\"/><text x=\"" +
             Num(x + slot / 2, 1) + "\" y=\"" + std::to_string(top + ph + 17) + "\" text-anchor=\"middle\" class=\"axis\">" +
             MonthDay(d.date) + "</text>";
  }
  svg += "<text x=\"" + std::to_string(left + pw) + "\" y=\"" + std::to_string(h - 4) +
         "\" text-anchor=\"end\" class=\"axis-name\">日期</text>";
  svg += "</svg>";
  return svg;
}

std::string ThemeBars(const std::vector<ReportTheme>& themes) {
  std::string out = "<ul class=\"themes\">";
  for (const auto& t : themes) {
    // A theme without words gets an empty bar instead of a division by zero. The meter's viewBox
    // is 100 wide, so the share times 100 is the fill's width: 3 of 12 words gives 25.0.
    double share = t.total > 0 ? static_cast<double>(t.met) / t.total : 0;
    out += "<li><span class=\"theme\">" + Esc(t.name) + "</span><svg class=\"meter\" viewBox=\"0 0 100 10\" "
           "preserveAspectRatio=\"none\"><rect class=\"track\" width=\"100\" height=\"10\" rx=\"5\"/><rect class=\"fill\" "
           "width=\"" + Num(100 * share, 1) + "\" height=\"10\" rx=\"5\"/></svg><span class=\"count\">" +
           std::to_string(t.met) + "/" + std::to_string(t.total) + "</span></li>";
  }
  return out + "</ul>";
}

// Words as small chips: English, then Chinese.
std::string Chips(const std::vector<ReportTodayWord>& words, const char* cls) {
  // cls goes into the markup as it is, so callers pass fixed class names, while the words
  // themselves go through Esc. A fresh word only gets a class here; its mark is drawn by the
  // stylesheet.
  std::string out = std::string("<ul class=\"chips ") + cls + "\">";
  for (const auto& w : words)
    out += "<li" + std::string(w.fresh ? " class=\"fresh\"" : "") + "><span class=\"en\">" + Esc(w.en) +
           "</span> <span class=\"zh\">" + Esc(w.zh) + "</span></li>";
  return out + "</ul>";
}

}  // namespace

// Reads a UTC time of the exact form 1970-01-01T17:00:00Z and returns seconds since 1970 shifted
// by the offset, so plain division then yields local dates and clock times. Anything of another
// form gives nothing, and Compute skips such records.
std::optional<int64_t> StudyReport::LocalSeconds(const std::string& t, int utc_offset_minutes) {
  int y, mo, d, h, mi, s;
  char tail = 0;
  // The length check rules out trailing text, which sscanf would not notice after the seventh
  // field. Second 60 is let through for leap seconds.
  if (t.size() != 20 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 7 ||
      tail != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  int64_t seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
  // The shift can carry a record into another date: 17:00 UTC on 1970-01-01 at +480 minutes is
  // 61200 + 28800 = 90000 seconds, which LocalDate turns into day 1. Widening to 64 bits comes
  // before the multiplication.
  return seconds + int64_t{utc_offset_minutes} * 60;
}

std::optional<int64_t> StudyReport::LocalDate(const std::string& t, int utc_offset_minutes) {
  auto seconds = LocalSeconds(t, utc_offset_minutes);
  if (!seconds) return std::nullopt;
  return FloorDiv(*seconds, 86400);
}

namespace {

// Word ids of a study day's list (or of its new words), in the list's order, each once: a short
// study order can bring a word round twice in one day, and the parent sees it once.
std::vector<int> DayWords(const ContentSnapshot* content, int day, bool new_only) {
  std::vector<int> out;
  // An empty order must be ruled out before the remainder by its size below. A negative day means
  // the study day is not known and gives an empty list.
  if (!content || content->order.empty() || day < 0) return out;
  const auto& order = content->order;
  const long long n = static_cast<long long>(order.size());
  std::set<int> listed;
  const std::vector<int> indices =
      new_only ? GetWordManager::NowDayNewStudyWord_Green(day) : GetWordManager::NowDayWillStudyWord(day);
  for (int index : indices) {
    // Positions run on past the end of the published order and wrap around to its start. With 10
    // entries, index 12 reads entry 2 and index -1 reads entry 9.
    int id = order[static_cast<size_t>(((index % n) + n) % n)];
    if (listed.insert(id).second) out.push_back(id);
  }
  return out;
}

// Looks ids up in the content and keeps their order. An id that is no longer published is left
// out, so the result can be shorter than ids; the two sets only mark words and add none.
std::vector<ReportTodayWord> Words(const ContentSnapshot* content, const std::vector<int>& ids,
                                   const std::set<int>& seen, const std::set<int>& fresh) {
  std::vector<ReportTodayWord> out;
  if (!content) return out;
  for (int id : ids) {
    auto w = content->words.find(id);
    if (w == content->words.end()) continue;
    out.push_back({id, w->second.en, w->second.zh, seen.count(id) > 0, fresh.count(id) > 0});
  }
  return out;
}

std::set<int> ToSet(const std::vector<int>& v) { return {v.begin(), v.end()}; }

// What the study records of one date say, before the content turns them into words.
struct DateRecords {
  // -1 until a record names a study day, so a first record naming day 0 or later replaces this
  // default entry.
  int study_day = -1;
  int seen = 0, total = 0;  // the TV's own count, for records that do not list their cards
  bool listed = false;      // some record of the day's study day listed the cards it showed
  std::set<int> shown{};
};

}  // namespace

// The order of the passes matters: per-date totals need all records merged first, the current
// study day needs those totals, and the word lists need that day. Input traces may come in any
// order of date, since the dates are kept in sorted maps.
ReportData StudyReport::Compute(const ReportInput& in) {
  ReportData out;
  // Today is cut at local midnight with the same offset as the traces; a different offset here
  // would put late or early records on the wrong side of today.
  const int64_t today = FloorDiv(in.now + int64_t{in.utc_offset_minutes} * 60, 86400);
  // Content with an empty study order is treated like no content at all, so later steps have a
  // single null test to make. The pointer is borrowed from the input.
  const ContentSnapshot* content = in.content && !in.content->order.empty() ? in.content.get() : nullptr;
  std::map<int64_t, ReportDay> by_date;
  std::map<int64_t, DateRecords> records;
  std::set<int> ever_shown;
  for (const auto& t : in.traces) {
    // Speaking attempts have a pass of their own below and do not make a date count as studied.
    if (t.tags != "page_reading" && t.tags != "study_progress") continue;
    auto local = LocalSeconds(t.create_time, in.utc_offset_minutes);
    if (!local) continue;
    // Parsing with exceptions off yields a discarded value for malformed text, which fails the
    // object test, so one bad record costs only itself and not the whole report.
    nlohmann::json msg = nlohmann::json::parse(t.msg, nullptr, false);
    if (!msg.is_object()) continue;
    const int64_t date = FloorDiv(*local, 86400);
    // The entry itself marks the date as studied: the streak and the day count look for keys,
    // whatever the minutes. It must therefore be created only after the time and the message have
    // been accepted.
    ReportDay& day = by_date[date];
    day.date = date;
    // The latest moment wins, whatever order the records of one date come in.
    day.last = std::max(day.last, *local);
    if (t.tags == "page_reading") {
      auto duration = msg.find("duration");
      // A duration beyond a few hours is a TV left on, not study.
      if (duration != msg.end() && duration->is_number())
        day.minutes += std::clamp(duration->get<double>(), 0.0, 4 * 3600.0) / 60;
      continue;
    }
    // Created only for study_progress records, so a date with nothing but reading time has no
    // entry here and the later passes can tell the two apart.
    DateRecords& r = records[date];
    auto study_day = msg.find("day");
    // Records of days 4, 5, 4 on one date keep only the count of day 5: the second starts afresh
    // and the third is skipped. A record without a whole-number day gets -1 and is merged into
    // whichever day is current.
    int record_day = study_day != msg.end() && study_day->is_number_integer() ? study_day->get<int>() : -1;
    // A later study day on the same date (the day moved on) starts the date's count afresh.
    if (record_day > r.study_day) r = DateRecords{record_day};
    else if (record_day >= 0 && record_day < r.study_day) continue;
    auto seen = msg.find("seen");
    // The largest count is kept, so a record that arrives late with a lower number does not take
    // progress back.
    if (seen != msg.end() && seen->is_number_integer()) r.seen = std::max(r.seen, seen->get<int>());
    auto total = msg.find("total");
    if (total != msg.end() && total->is_number_integer()) r.total = total->get<int>();
    auto shown = msg.find("shown");
    if (shown != msg.end() && shown->is_string()) {
      r.listed = true;
      // Showings from several records of the date add up. ever_shown stands outside the per-date
      // entry, so cards already gathered still count as words met when a later study day resets r.
      for (int id : ParseSeen(shown->get<std::string>())) r.shown.insert(id), ever_shown.insert(id);
    }
  }
  // Runs after all records are merged, because a later record can still replace a date's study day
  // and counts. Dates without study progress keep the defaults.
  for (auto& [date, day] : by_date) {
    auto r = records.find(date);
    if (r == records.end()) continue;
    day.study_day = r->second.study_day;
    const std::vector<int> list = DayWords(content, day.study_day, false);
    // The count can be made from the list itself only when both sides are known: the cards shown,
    // and the content that says which cards belonged to the day.
    if (r->second.listed && !list.empty()) {
      day.total = static_cast<int>(list.size());
      // Only cards of the day's own list count. A list of 7, 9, 12 with 9, 12, 30 shown gives 2 of
      // 3, so cards can never exceed total here.
      for (int id : list) day.cards += r->second.shown.count(id) > 0;
    } else {
      // An older TV says only how many of the list's cards its seen list holds.
      day.total = r->second.total;
      day.cards = r->second.seen;
    }
    // Uses the TV's own counts even when the shown cards are known, since this flag decides what
    // comes tomorrow. Requiring a total above zero keeps a record without counts from looking
    // finished.
    day.list_done = r->second.total > 0 && r->second.seen >= r->second.total;
    const std::vector<int> fresh = DayWords(content, day.study_day, true);
    // When the records do not say which cards were shown, all new words of the day are marked as
    // seen.
    day.new_words = Words(content, fresh, r->second.listed ? r->second.shown : ToSet(fresh), ToSet(fresh));
  }

  // Speaking practice: an attempt's trace names its word and whether it was said right.
  std::vector<int> said_today;
  // A word said right many times counts once. The list for today is a vector instead, to keep the
  // order in which its words first occur in the traces.
  std::set<int> said_ever;
  for (const auto& t : in.traces) {
    if (t.tags != "speak_word") continue;
    auto date = LocalDate(t.create_time, in.utc_offset_minutes);
    nlohmann::json msg = nlohmann::json::parse(t.msg, nullptr, false);
    if (!date || !msg.is_object()) continue;
    auto id = msg.find("word_id");
    auto result = msg.find("result");
    // The id must be a whole number and the result the exact text right; a result of another type
    // compares unequal and is skipped like a wrong answer.
    if (id == msg.end() || !id->is_number_integer() || result == msg.end() || *result != "right") continue;
    const int word = id->get<int>();
    said_ever.insert(word);
    if (*date == today && std::find(said_today.begin(), said_today.end(), word) == said_today.end())
      said_today.push_back(word);
  }
  // Counts distinct words whether or not they are still published, so it needs no content; the
  // list for today below does need it to name the words.
  out.said_total = static_cast<int>(said_ever.size());
  if (content)
    for (int id : said_today) {
      auto found = content->words.find(id);
      if (found == content->words.end()) continue;  // a word no longer published
      out.said_today.push_back({id, found->second.en, found->second.zh, true, false});
    }

  out.days_studied = static_cast<int>(by_date.size());
  // Without study today the count starts from yesterday, so the streak is not lost while the day
  // is still running: records on days 97, 98 and 99 give 3 on day 100. Using count avoids adding
  // dates to the map, which would make them look studied.
  for (int64_t d = by_date.count(today) ? today : today - 1; by_date.count(d); --d) ++out.streak;
  // Exactly 30 entries, oldest first and today last, with an empty day for each gap. The week view
  // and the chart's labels rely on this order.
  for (int64_t d = today - 29; d <= today; ++d) {
    auto it = by_date.find(d);
    out.last30.push_back(it != by_date.end() ? it->second : ReportDay{d});
  }
  if (!by_date.empty()) out.last_study = by_date.rbegin()->second.last;

  auto stored_day = ParseInt(in.now_day);
  // The first-day page needs both signs to be missing: no readable stored day and no accepted
  // study or reading record.
  out.nothing_yet = !stored_day && by_date.empty();
  const int last_day = GetWordManager::LAST_DAY_INDEX;
  // The stored day is clamped to the valid range, and a missing one counts as day 0. The records
  // below may still overrule it.
  out.day = std::clamp(stored_day.value_or(0), 0, last_day);
  // The key is tested before the lookup because operator[] would insert today and make it look
  // studied. The map is not changed afterwards, so the pointer stays valid.
  const ReportDay* today_record = by_date.count(today) ? &by_date[today] : nullptr;
  out.studied_today = today_record != nullptr;
  if (today_record) {
    out.today_minutes = today_record->minutes;
    // What today's records name outranks the stored day, so the report shows the list that was
    // really on screen.
    if (today_record->study_day >= 0) out.day = std::clamp(today_record->study_day, 0, last_day);
  } else if (!by_date.empty()) {
    // Not yet studied today: a finished list moves the day on at the TV's next day check.
    const ReportDay& last = by_date.rbegin()->second;
    // Moves on only when the stored day is still the finished one: stored day 4 with day 4
    // finished yesterday gives 5. If the stored day has already gone on, the two differ and it is
    // not advanced twice. The last day stays where it is.
    if (last.study_day == out.day && last.Finished() && out.day < last_day) ++out.day;
  }
  // Streak, minutes and day counts are complete at this point; without content the word lists,
  // themes and words met stay at their defaults.
  if (!content) return out;

  // Today's list: what was put on screen today; an older TV's seen list when it did not say.
  std::set<int> seen_today;
  if (today_record) {
    auto r = records.find(today);
    if (r != records.end() && r->second.listed) seen_today = r->second.shown;
    else if (r != records.end()) seen_today = ParseSeen(in.card_old_list);
  }
  // Uses out.day, which must be settled by now. After a move to the next day this is the new list,
  // with nothing marked as seen because today has no record.
  const std::vector<int> today_ids = DayWords(content, out.day, false);
  out.today = Words(content, today_ids, seen_today, ToSet(DayWords(content, out.day, true)));
  // Adds 1 for each seen word that is still published, so the number fits the list the page shows.
  for (const auto& w : out.today) out.today_seen += w.seen;

  // Tomorrow: the next day's list once the TV counts today's as done, else today's again.
  const bool done_today = today_record && today_record->list_done;
  // The day after the last one does not exist, so the last list comes again once it is done.
  out.tomorrow_day = done_today ? std::min(out.day + 1, last_day) : out.day;
  out.tomorrow = Words(content, DayWords(content, out.tomorrow_day, false), {},
                       ToSet(DayWords(content, out.tomorrow_day, true)));

  // To revise: words of the last week's lists that no showing put on screen from the first day
  // their list was read on.
  std::vector<int64_t> dates;
  std::map<int, int64_t> first_date;  // study day -> the first date it was read in the week
  for (const auto& [date, day] : by_date) {
    auto r = records.find(date);
    // Keeps the seven dates from today - 6 to today and skips those whose records do not list
    // their cards, since nothing can be called missed there.
    if (date <= today - 7 || r == records.end() || !r->second.listed) continue;
    dates.push_back(date);
    // emplace does not overwrite, and the map runs from old to new, so a list read on several
    // dates keeps its first one.
    first_date.emplace(day.study_day, date);
  }
  std::set<int> listed_for_revision;
  for (const auto& [study_day, from] : first_date) {
    std::set<int> shown_since;
    // A later showing under any list clears a word, an earlier one does not. If a list was first
    // read on date 100, a card shown on 102 is not missed, while one last shown on 99 is.
    for (int64_t date : dates)
      if (date >= from) shown_since.insert(records[date].shown.begin(), records[date].shown.end());
    std::vector<int> missed;
    for (int id : DayWords(content, study_day, false))
      if (!shown_since.count(id) && listed_for_revision.insert(id).second) missed.push_back(id);
    for (auto& w : Words(content, missed, {}, {})) out.revise.push_back(std::move(w));
  }

  // Words met: every word ever put on screen (the seen list keeps them all).
  std::map<int, ReportTheme> themes;
  // Totals cover all published words, so a theme with nothing met yet still appears with 0.
  for (const auto& [id, w] : content->words) {
    auto& t = themes[w.group_id];
    t.name = w.group_name;
    ++t.total;
  }
  if (!out.nothing_yet) {
    // The stored seen list and the cards named in traces overlap; joining them in one set counts
    // each word once.
    std::set<int> met = ParseSeen(in.card_old_list);
    met.insert(ever_shown.begin(), ever_shown.end());
    for (int id : met) {
      auto w = content->words.find(id);
      // Ids no longer published are dropped here, which keeps a theme's met count from exceeding
      // its total.
      if (w == content->words.end()) continue;
      ++themes[w->second.group_id].met;
      ++out.words_met;
    }
  }
  // The map hands the themes over in order of group id, which fixes their order on the page.
  for (auto& [group, t] : themes) out.themes.push_back(std::move(t));
  return out;
}

// Keeps the longest good start of the name: the first malformed or control character ends it, and
// what follows is dropped, not skipped over. A name that is bad from its first byte, or all
// spaces, comes back empty.
std::string StudyReport::CleanName(const std::string& name) {
  // Whole UTF-8 characters, none of them a control character; spaces at the ends dropped.
  std::string out;
  size_t characters = 0;
  // The limit counts characters, not bytes, so a Chinese name may be as long as a Latin one.
  // Leading spaces use up the limit too, since they are trimmed only at the end.
  for (size_t i = 0; i < name.size() && characters < kMaxName;) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The leading bits give the character's length in bytes: 0xE5 shifted right by 4 is 14, so 3
    // bytes. A continuation byte or another invalid lead gives 0 and ends the name.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A character whose bytes run past the end is dropped whole; this test also has to come before
    // the loop that reads those bytes.
    if (len == 0 || i + len > name.size()) break;
    bool ok = len == 1 ? (c >= 0x20 && c != 0x7f) : true;
    // Each following byte must carry the continuation bits 10, otherwise appending it would put
    // broken UTF-8 into the page.
    for (size_t k = 1; k < len; ++k) ok &= (static_cast<unsigned char>(name[i + k]) >> 6) == 2;
    if (len == 2 && c == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0) ok = false;  // C1 controls
    if (!ok) break;
    out.append(name, i, len);
    i += len;
    ++characters;
  }
  size_t a = out.find_first_not_of(' '), b = out.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

std::string StudyReport::Html(const ReportData& data, const ReportLearner& shown,
                              const std::vector<ReportLearner>& learners) {
  auto who = [](const ReportLearner& l) { return PhonePage::Who(l); };
  const std::string id = std::to_string(shown.account_id);
  std::string body = "<header><h1>每日学习报告</h1><p class=\"who\" id=\"who\">" + who(shown) + "</p>";
  // A choice of learner appears only when the phone has more than one; the current one carries
  // aria-current, which the stylesheet highlights.
  if (learners.size() > 1) {
    body += "<nav class=\"learners\" id=\"learners\">";
    for (const auto& l : learners)
      body += "<a href=\"/ott/scan/report?learner=" + std::to_string(l.account_id) + "\"" +
              (l.account_id == shown.account_id ? " aria-current=\"page\"" : "") + ">" + who(l) + "</a>";
    body += "</nav>";
  }
  body += "</header>";
  // The first-day card replaces all figures and lists, while the name form after this branch
  // appears on both pages.
  if (data.nothing_yet) {
    body += "<section id=\"first-day\" class=\"card\"><h2>今天是第一天！</h2><p>孩子还没有在电视上学习过。"
            "看完第一组单词卡片后，这里会出现今天学过的单词、连续学习的天数和每天的进度。</p>"
            "<p>每天大约二十张卡片，几分钟就能学完，一起加油吧！</p></section>";
  } else {
    // Today in one line.
    body += "<section id=\"today\" class=\"card\"><h2>今天 · 学习第 " + std::to_string(data.day + 1) + " 天</h2>";
    if (data.studied_today) {
      body += "<p class=\"summary\" id=\"today-line\">看了 <b id=\"today-seen\">" + std::to_string(data.today_seen) +
              "</b> / <span id=\"today-total\">" + std::to_string(data.today.size()) + "</span> 张卡片 · <b id=\"today-minutes\">" +
              Minutes(data.today_minutes) + "</b> 分钟 · 最后学习 <span id=\"last-time\">" + ClockTime(data.last_study) +
              "</span></p>";
    } else {
      // A negative last_study means no time is known, as when only the stored day exists, and the
      // part about the last study is then left out.
      body += "<p class=\"summary idle\" id=\"today-line\">今天还没有学习 <b id=\"today-seen\">0</b> / <span id=\"today-total\">" +
              std::to_string(data.today.size()) + "</span>" +
              (data.last_study >= 0 ? " · 上次学习 <span id=\"last-time\">" + LongDate(FloorDiv(data.last_study, 86400)) + " " +
                                          ClockTime(data.last_study) + "</span>"
                                    : std::string()) +
              "</p>";
    }
    body += "</section>";
    // Built here but appended after the week and the totals, which puts the long word list below
    // the figures.
    std::string words = "<section id=\"today-words\" class=\"card\"><h2>今天的单词</h2><p class=\"hint\">点一下单词听发音</p><ul class=\"words\">";
    for (const auto& w : data.today) {
      // The script plays the two addresses from data-en and data-zh when the item is tapped, and
      // tabindex lets it take focus so that Enter works too.
      std::string base = "/ott/scan/report/word/" + std::to_string(w.id) + "/";
      words += "<li class=\"word" + std::string(w.seen ? " seen" : "") + "\" data-en=\"" + base + "aud_en.mp3\" data-zh=\"" +
              base + "aud_zh.mp3\" tabindex=\"0\"><img src=\"" + base + "pic.png\" alt=\"\" width=\"56\" height=\"56\">"
              "<span class=\"en\">" + Esc(w.en) + (w.fresh ? " <small class=\"new\">新</small>" : "") +
              "</span><span class=\"zh\">" + Esc(w.zh) + "</span><span class=\"mark\">" +
              (w.seen ? "今天已看" : "未看") + "</span></li>";
    }
    words += "</ul></section>";

    // The week at a glance: the last seven days, today last.
    body += "<section id=\"week\" class=\"card\"><h2>这一周</h2><ol class=\"week\">";
    // The size is compared before subtracting because size_t would wrap below zero for fewer than
    // seven days.
    for (size_t i = data.last30.size() >= 7 ? data.last30.size() - 7 : 0; i < data.last30.size(); ++i) {
      const ReportDay& d = data.last30[i];
      // The words are class names: done and part have colours of their own in the stylesheet, and
      // none keeps the plain background.
      const char* state = !d.Studied() ? "none" : d.Finished() ? "done" : "part";
      body += "<li class=\"" + std::string(state) + "\"><span class=\"wd\">" + Weekday(d.date) + "</span><span class=\"md\">" +
              MonthDay(d.date) + "</span><b>" + (d.Studied() ? Minutes(d.minutes) + "′" : std::string("–")) +
              "</b><span class=\"st\">" + (!d.Studied() ? "没学" : d.Finished() ? "✓ 学完" : std::to_string(d.cards) + "/" +
              std::to_string(d.total) + " 张") + "</span></li>";
    }
    body += "</ol></section>";

    body += "<section id=\"totals\" class=\"card\"><div class=\"figure\"><b id=\"streak\">" + std::to_string(data.streak) +
            "</b><span>连续学习天数</span></div><div class=\"figure\"><b id=\"days\">" + std::to_string(data.days_studied) +
            "</b><span>累计学习天数</span></div><div class=\"figure\"><b id=\"met\">" + std::to_string(data.words_met) +
            "</b><span>已认识单词</span></div></section>";
    body += words;

    body += "<section id=\"said\" class=\"card\"><h2>说一说</h2><p class=\"summary\">";
    body += data.said_today.empty() ? std::string("今天还没有说对的单词")
                                    : "今天说对了 <b id=\"said-today\">" + std::to_string(data.said_today.size()) +
                                          "</b> 个单词";
    body += " · 累计说对 <b id=\"said-total\">" + std::to_string(data.said_total) + "</b> 个单词</p>";
    if (!data.said_today.empty()) body += Chips(data.said_today, "said");
    body += "</section>";

    body += "<section id=\"revise\" class=\"card\"><h2>要复习的单词 <small id=\"revise-count\">" +
            std::to_string(data.revise.size()) + "</small></h2>";
    body += data.revise.empty() ? std::string("<p class=\"hint\">这一周的卡片都看过了。</p>")
                                : "<p class=\"hint\">这一周的卡片里还没看过的：</p>" + Chips(data.revise, "revise");
    body += "</section>";

    body += "<section id=\"tomorrow\" class=\"card\"><h2>明天的单词 · 第 " + std::to_string(data.tomorrow_day + 1) + " 天</h2>";
    body += std::string("<p class=\"hint\">") +
            (data.tomorrow_day == data.day ? "今天的卡片还没看完，明天继续这一组。" : "标“新”的是明天要认识的新单词。") + "</p>";
    body += Chips(data.tomorrow, "tomorrow") + "</section>";

    body += "<section id=\"history\" class=\"card\"><h2>近30天</h2><p class=\"legend\"><span class=\"key done\"></span>学完当天卡片 "
            "<span class=\"key part\"></span>没学完 · 柱上数字是学习分钟</p>" + Plot(data.last30) + "<ol class=\"days\">";
    // Counts studied days only, so gaps do not use up the seven open places. With 10 studied days,
    // 7 stay open and the fold starts before the eighth and holds 3.
    int listed = 0;
    for (auto it = data.last30.rbegin(); it != data.last30.rend(); ++it) {
      const ReportDay& d = *it;
      if (!d.Studied()) continue;
      // The last week open; earlier days folded, still readable without script.
      if (listed++ == 7) body += "</ol><details><summary>更早的日子</summary><ol class=\"days\">";
      body += "<li><p class=\"day-line\"><b>" + LongDate(d.date) + " " + Weekday(d.date) + "</b> · " +
              (d.total > 0 ? std::to_string(d.cards) + "/" + std::to_string(d.total) + " 张" : std::string("卡片数不详")) +
              " · " + Minutes(d.minutes) + " 分钟" + (d.study_day >= 0 ? " · 第 " + std::to_string(d.study_day + 1) + " 天" : "") +
              "</p>";
      if (!d.new_words.empty()) {
        body += "<p class=\"day-words\">新单词：";
        for (size_t k = 0; k < d.new_words.size(); ++k)
          body += (k ? "、" : "") + std::string("<span class=\"en\">") + Esc(d.new_words[k].en) + "</span> " +
                  Esc(d.new_words[k].zh);
        body += "</p>";
      }
      body += "</li>";
    }
    // When the fold was opened, its list and details end here and an empty list begins, so the
    // single closing tag below fits both cases.
    if (listed > 7) body += "</ol></details><ol class=\"days\">";
    body += "</ol></section>";

    body += "<section id=\"by-theme\" class=\"card\"><h2>各主题的单词</h2>" + ThemeBars(data.themes) + "</section>";
  }
  // The child's name, kept on the service for every phone of this learner.
  body += "<section id=\"name\" class=\"card\"><details><summary>" +
          std::string(shown.name.empty() ? "给孩子起个名字" : "修改孩子的名字") +
          "</summary><form method=\"post\" action=\"/ott/scan/report/name\"><input type=\"hidden\" name=\"learner\" value=\"" +
          id + "\"><input type=\"text\" name=\"name\" maxlength=\"" + std::to_string(kMaxName) + "\" value=\"" +
          Esc(shown.name) + "\" aria-label=\"孩子的名字\"><button type=\"submit\">保存</button></form></details></section>";
  // Style and script are linked, not written into the page, because the content security policy
  // has no allowance for inline ones.
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>每日学习报告</title>\n"
         "<link rel=\"stylesheet\" href=\"/ott/scan/report/style.css\">\n"
         "<script src=\"/ott/scan/report/report.js\" defer></script>\n</head>\n<body>\n" +
         body + "\n</body>\n</html>\n";
}

const char* StudyReport::ContentSecurityPolicy() {
  // Everything not named is blocked by default-src, and what is named must come from the service
  // itself. An inline script, a style attribute or a new kind of resource in Html will not work
  // until this policy allows it.
  return "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'self'; script-src 'self'; "
         "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

// The text is built once, on the first call, and the reference stays valid for the rest of the
// program. Its selectors use the classes and ids that Html and its helpers write, so a rename has
// to be made on both sides.
const std::string& StudyReport::Css() {
  // The raw string ends at the first closing parenthesis followed directly by a double quote, so
  // that pair must not occur inside the stylesheet.
  static const std::string css = R"(body { font-family: "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif; margin: 0; padding: 0 12px 24px; background: #fdf8ef; color: #333; font-size: 16px; }
header { text-align: center; padding: 18px 0 6px; }
h1 { font-size: 24px; margin: 0; color: #2e7d4f; }
h2 { font-size: 19px; margin: 0 0 8px; }
h2 small { font-size: 15px; color: #e07a1f; }
.who { margin: 4px 0 0; color: #555; font-size: 17px; font-weight: bold; }
.learners { display: flex; flex-wrap: wrap; justify-content: center; gap: 6px; margin-top: 8px; }
.learners a { padding: 4px 12px; border-radius: 14px; background: #fff; color: #2e7d4f; text-decoration: none; border: 1px solid #cfe8d8; font-size: 15px; }
.learners a[aria-current] { background: #2e9d5b; color: #fff; }
.card { background: #fff; border-radius: 14px; padding: 14px; margin: 12px 0; box-shadow: 0 1px 3px rgba(0,0,0,.08); }
.summary { margin: 0 0 4px; font-size: 17px; }
.summary b { color: #e07a1f; font-size: 20px; }
.summary.idle { color: #777; }
.hint { margin: 0 0 8px; color: #888; font-size: 13px; }
.words { list-style: none; margin: 0; padding: 0; }
.word { display: grid; grid-template-columns: 56px 1fr auto; grid-template-rows: auto auto; column-gap: 10px; align-items: center; padding: 6px 0; border-top: 1px solid #f0ebe0; cursor: pointer; }
.word img { grid-row: 1 / span 2; border-radius: 10px; background: #f6f6f6; }
.word .en { font-size: 19px; font-weight: bold; }
.word .zh { font-size: 16px; color: #555; grid-column: 2; }
.word .mark { grid-column: 3; grid-row: 1 / span 2; font-size: 13px; padding: 3px 8px; border-radius: 10px; background: #eee; color: #888; }
.word.seen .mark { background: #d9f2e1; color: #2e7d4f; }
.word.playing { background: #fff6d6; }
small.new, .chips li.fresh::after { font-size: 11px; font-weight: normal; color: #fff; background: #e07a1f; border-radius: 6px; padding: 0 4px; vertical-align: 2px; }
.chips li.fresh::after { content: "新"; margin-left: 4px; }
.week { list-style: none; margin: 0; padding: 0; display: grid; grid-template-columns: repeat(7, 1fr); gap: 4px; text-align: center; }
.week li { border-radius: 8px; padding: 6px 0; background: #f4f1ea; display: flex; flex-direction: column; font-size: 12px; color: #777; }
.week li b { font-size: 17px; color: #333; margin: 2px 0; }
.week li.done { background: #d9f2e1; }
.week li.part { background: #fde9d3; }
.week .wd { font-size: 13px; color: #555; }
.week .st { font-size: 11px; }
#totals { display: flex; justify-content: space-around; text-align: center; }
.figure b { display: block; font-size: 28px; color: #e07a1f; }
.figure span { font-size: 13px; color: #666; }
.chips { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap; gap: 6px; }
.chips li { background: #f4f1ea; border-radius: 12px; padding: 3px 10px; font-size: 15px; }
.chips .zh { color: #666; font-size: 13px; }
.chips.revise li { background: #fde9d3; }
.days { list-style: none; margin: 10px 0 0; padding: 0; }
.days li { border-top: 1px solid #f0ebe0; padding: 8px 0; }
.day-line { margin: 0 0 4px; font-size: 15px; }
.day-words { margin: 0; font-size: 13px; color: #777; }
.day-words .en { color: #333; }
#history details summary { color: #2e7d4f; font-size: 15px; padding: 8px 0; cursor: pointer; }
.themes { list-style: none; margin: 0; padding: 0; }
.themes li { display: grid; grid-template-columns: 6.5em 1fr 3.5em; align-items: center; column-gap: 8px; padding: 4px 0; }
.meter { width: 100%; height: 12px; }
.track { fill: #eee; }
.fill { fill: #5bb974; }
.count { font-size: 14px; color: #666; text-align: right; }
.legend { font-size: 13px; color: #666; margin: 0 0 4px; }
.key { display: inline-block; width: 12px; height: 12px; border-radius: 3px; vertical-align: -1px; margin-left: 6px; }
.key.done, rect.bar.done { background: #5bb974; fill: #5bb974; }
.key.part, rect.bar { background: #f0a04b; fill: #f0a04b; }
.grid { stroke: #eee; }
.tick { stroke: #999; }
.axis { font-size: 12px; fill: #666; }
.axis-name { font-size: 12px; fill: #333; font-weight: bold; }
.value { font-size: 9px; fill: #333; }
#first-day { text-align: center; line-height: 1.7; }
#name summary { color: #2e7d4f; font-size: 15px; cursor: pointer; }
#name form { display: flex; gap: 8px; margin-top: 10px; }
#name input[type=text] { flex: 1; font-size: 16px; padding: 6px 10px; border: 1px solid #ccc; border-radius: 8px; }
#name button { font-size: 16px; padding: 6px 16px; border: 0; border-radius: 8px; background: #2e9d5b; color: #fff; }
)";
  return css;
}

// Playing both recordings in turn works by replacing onended: the first handler installs the
// second before starting the Chinese sound, or it would repeat without end. One shared player
// serves all words, so a new tap sets its source and handler again and the interrupted word does
// not carry on.
const std::string& StudyReport::Script() {
  // A tap plays the English recording, then the Chinese one.
  static const std::string js = R"(document.addEventListener('DOMContentLoaded', () => {
  const player = new Audio();
  let current = null;
  const play = (item) => {
    if (current) current.classList.remove('playing');
    current = item;
    item.classList.add('playing');
    player.src = item.dataset.en;
    player.onended = () => {
      player.onended = () => item.classList.remove('playing');
      player.src = item.dataset.zh;
      player.play().catch(() => {});
    };
    player.play().catch(() => item.classList.remove('playing'));
  };
  for (const item of document.querySelectorAll('.word')) {
    item.addEventListener('click', () => play(item));
    item.addEventListener('keydown', (e) => { if (e.key === 'Enter') play(item); });
  }
});
)";
  return js;
}

}  // namespace service
