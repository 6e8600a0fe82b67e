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
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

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
  std::set<int> out;
  if (!text || text->size() < 2) return out;
  std::string body = text->substr(0, text->size() - 1);
  size_t at = body.find_first_not_of('[');
  if (at == std::string::npos) return out;
  body = body.substr(at);
  size_t start = 0;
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

// Cards seen per day as bars and minutes per day as a line, over the last 30 days.
std::string Plot(const std::vector<ReportDay>& days) {
  const int w = 340, h = 200, left = 30, right = 30, top = 16, bottom = 28;
  const int pw = w - left - right, ph = h - top - bottom;
  int max_cards = 20;
  double max_minutes = 10;
  for (const auto& d : days) {
    max_cards = std::max(max_cards, d.cards);
    max_minutes = std::max(max_minutes, d.minutes);
  }
  max_minutes = std::ceil(max_minutes / 10) * 10;
  const double slot = static_cast<double>(pw) / std::max<size_t>(days.size(), 1);
  std::string svg = "<svg id=\"plot\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
                    "\" width=\"100%\" role=\"img\" aria-label=\"近30天每天看的卡片数和学习分钟数\">";
  // Axes and the two scales: cards on the left, minutes on the right.
  svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + ph) + "\" x2=\"" +
         std::to_string(left + pw) + "\" y2=\"" + std::to_string(top + ph) + "\" stroke=\"#bbb\"/>";
  svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 4) +
         "\" text-anchor=\"end\" class=\"axis\">" + std::to_string(max_cards) + "</text>";
  svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + ph) +
         "\" text-anchor=\"end\" class=\"axis\">0</text>";
  svg += "<text x=\"" + std::to_string(left + pw + 4) + "\" y=\"" + std::to_string(top + 4) + "\" class=\"axis min\">" +
         Num(max_minutes) + "′</text>";
  std::string line;
  for (size_t i = 0; i < days.size(); ++i) {
    const auto& d = days[i];
    double x = left + slot * static_cast<double>(i);
    double bh = ph * static_cast<double>(d.cards) / max_cards;
    if (d.cards > 0)
      svg += "<rect class=\"cards\" x=\"" + Num(x + slot * 0.15, 1) + "\" y=\"" + Num(top + ph - bh, 1) + "\" width=\"" +
             Num(slot * 0.7, 1) + "\" height=\"" + Num(bh, 1) + "\"><title>" + MonthDay(d.date) + " " +
             std::to_string(d.cards) + " 张卡片</title></rect>";
    double y = top + ph - ph * d.minutes / max_minutes;
    line += (i ? " " : "") + Num(x + slot / 2, 1) + "," + Num(y, 1);
    if (i % 7 == (days.size() - 1) % 7)
      svg += "<text x=\"" + Num(x + slot / 2, 1) + "\" y=\"" + std::to_string(h - 8) +
             "\" text-anchor=\"middle\" class=\"axis\">" + MonthDay(d.date) + "</text>";
  }
  svg += "<polyline class=\"minutes\" fill=\"none\" points=\"" + line + "\"/>";
  svg += "</svg>";
  return svg;
}

std::string ThemeBars(const std::vector<ReportTheme>& themes) {
  std::string out = "<ul class=\"themes\">";
  for (const auto& t : themes) {
    double share = t.total > 0 ? static_cast<double>(t.met) / t.total : 0;
    out += "<li><span class=\"theme\">" + Esc(t.name) + "</span><svg class=\"bar\" viewBox=\"0 0 100 10\" "
           "preserveAspectRatio=\"none\"><rect class=\"track\" width=\"100\" height=\"10\" rx=\"5\"/><rect class=\"fill\" "
           "width=\"" + Num(100 * share, 1) + "\" height=\"10\" rx=\"5\"/></svg><span class=\"count\">" +
           std::to_string(t.met) + "/" + std::to_string(t.total) + "</span></li>";
  }
  return out + "</ul>";
}

}  // namespace

std::optional<int64_t> StudyReport::LocalDate(const std::string& t, int utc_offset_minutes) {
  int y, mo, d, h, mi, s;
  char tail = 0;
  if (t.size() != 20 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 7 ||
      tail != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  int64_t seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
  return FloorDiv(seconds + int64_t{utc_offset_minutes} * 60, 86400);
}

ReportData StudyReport::Compute(const ReportInput& in) {
  ReportData out;
  const int64_t today = FloorDiv(in.now + int64_t{in.utc_offset_minutes} * 60, 86400);
  std::map<int64_t, ReportDay> by_date;
  for (const auto& t : in.traces) {
    if (t.tags != "page_reading" && t.tags != "study_progress") continue;
    auto date = LocalDate(t.create_time, in.utc_offset_minutes);
    if (!date) continue;
    nlohmann::json msg = nlohmann::json::parse(t.msg, nullptr, false);
    if (!msg.is_object()) continue;
    ReportDay& day = by_date[*date];
    day.date = *date;
    if (t.tags == "page_reading") {
      auto duration = msg.find("duration");
      // A duration beyond a few hours is a TV left on, not study.
      if (duration != msg.end() && duration->is_number())
        day.minutes += std::clamp(duration->get<double>(), 0.0, 4 * 3600.0) / 60;
    } else {
      auto seen = msg.find("seen");
      if (seen != msg.end() && seen->is_number_integer()) day.cards = std::max(day.cards, seen->get<int>());
    }
  }
  // Speaking practice: an attempt's trace names its word and whether it was said right.
  std::vector<int> said_today;
  std::set<int> said_ever;
  for (const auto& t : in.traces) {
    if (t.tags != "speak_word") continue;
    auto date = LocalDate(t.create_time, in.utc_offset_minutes);
    nlohmann::json msg = nlohmann::json::parse(t.msg, nullptr, false);
    if (!date || !msg.is_object()) continue;
    auto id = msg.find("word_id");
    auto result = msg.find("result");
    if (id == msg.end() || !id->is_number_integer() || result == msg.end() || *result != "right") continue;
    const int word = id->get<int>();
    said_ever.insert(word);
    if (*date == today && std::find(said_today.begin(), said_today.end(), word) == said_today.end())
      said_today.push_back(word);
  }
  out.said_total = static_cast<int>(said_ever.size());
  for (int id : said_today) {
    ReportTodayWord w{id, "", "", true};
    if (in.content) {
      auto found = in.content->words.find(id);
      if (found == in.content->words.end()) continue;  // a word no longer published
      w.en = found->second.en;
      w.zh = found->second.zh;
    }
    out.said_today.push_back(std::move(w));
  }

  out.days_studied = static_cast<int>(by_date.size());
  for (int64_t d = by_date.count(today) ? today : today - 1; by_date.count(d); --d) ++out.streak;
  for (int64_t d = today - 29; d <= today; ++d) {
    auto it = by_date.find(d);
    out.last30.push_back(it != by_date.end() ? it->second : ReportDay{d, 0, 0});
  }

  auto stored_day = ParseInt(in.now_day);
  out.nothing_yet = !stored_day && by_date.empty();
  out.day = std::clamp(stored_day.value_or(0), 0, GetWordManager::LAST_DAY_INDEX);
  if (!in.content || in.content->order.empty()) return out;
  const auto& order = in.content->order;
  const auto& words = in.content->words;
  const std::set<int> seen = ParseSeen(in.card_old_list);
  const long long n = static_cast<long long>(order.size());
  std::set<int> listed;
  for (int index : GetWordManager::NowDayWillStudyWord(out.day)) {
    int id = order[static_cast<size_t>(((index % n) + n) % n)];
    auto w = words.find(id);
    // A short study order can bring a word round twice in one day: the parent sees it once.
    if (w == words.end() || !listed.insert(id).second) continue;
    ReportTodayWord tw{id, w->second.en, w->second.zh, seen.count(id) > 0};
    out.today_seen += tw.seen;
    out.today.push_back(std::move(tw));
  }

  // Words met: every word introduced up to the study day, wrapped by the study order.
  std::map<int, ReportTheme> themes;
  for (const auto& [id, w] : words) {
    auto& t = themes[w.group_id];
    t.name = w.group_name;
    ++t.total;
  }
  if (!out.nothing_yet) {
    long long introduced = static_cast<long long>(GetWordManager::GetNewWordStart(out.day)) +
                           GetWordManager::GetNewWordCount(out.day);
    std::set<int> met;
    for (long long i = 0; i < std::min(introduced, n); ++i) met.insert(order[static_cast<size_t>(i)]);
    for (int id : met) {
      auto w = words.find(id);
      if (w != words.end()) ++themes[w->second.group_id].met;
    }
    out.words_met = static_cast<int>(met.size());
  }
  for (auto& [group, t] : themes) out.themes.push_back(std::move(t));
  return out;
}

std::string StudyReport::Html(const ReportData& data, int64_t account_id) {
  std::string body = "<header><h1>每日学习报告</h1><p class=\"who\">学习者 " + std::to_string(account_id) + "</p></header>";
  if (data.nothing_yet) {
    body += "<section id=\"first-day\" class=\"card\"><h2>今天是第一天！</h2><p>孩子还没有在电视上学习过。"
            "看完第一组单词卡片后，这里会出现今天学过的单词、连续学习的天数和每天的进度。</p>"
            "<p>每天大约二十张卡片，几分钟就能学完，一起加油吧！</p></section>";
  } else {
    body += "<section id=\"today\" class=\"card\"><h2>今天 · 学习第 " + std::to_string(data.day + 1) + " 天</h2>";
    body += "<p class=\"summary\">已看 <b id=\"today-seen\">" + std::to_string(data.today_seen) + "</b> / " +
            std::to_string(data.today.size()) + " 张卡片 · 点一下单词听发音</p><ul class=\"words\">";
    for (const auto& w : data.today) {
      std::string base = "/ott/scan/report/word/" + std::to_string(w.id) + "/";
      body += "<li class=\"word" + std::string(w.seen ? " seen" : "") + "\" data-en=\"" + base + "aud_en.mp3\" data-zh=\"" +
              base + "aud_zh.mp3\" tabindex=\"0\"><img src=\"" + base + "pic.png\" alt=\"\" width=\"56\" height=\"56\">"
              "<span class=\"en\">" + Esc(w.en) + "</span><span class=\"zh\">" + Esc(w.zh) + "</span><span class=\"mark\">" +
              (w.seen ? "已学" : "未学") + "</span></li>";
    }
    body += "</ul></section>";
    body += "<section id=\"totals\" class=\"card\"><div class=\"figure\"><b id=\"streak\">" + std::to_string(data.streak) +
            "</b><span>连续学习天数</span></div><div class=\"figure\"><b id=\"days\">" + std::to_string(data.days_studied) +
            "</b><span>累计学习天数</span></div><div class=\"figure\"><b id=\"met\">" + std::to_string(data.words_met) +
            "</b><span>已认识单词</span></div></section>";
    body += "<section id=\"said\" class=\"card\"><h2>说一说</h2><p class=\"summary\">";
    if (data.said_today.empty()) {
      body += "今天还没有说对的单词";
    } else {
      body += "今天说对了 <b id=\"said-today\">" + std::to_string(data.said_today.size()) + "</b> 个单词：";
      for (size_t i = 0; i < data.said_today.size(); ++i)
        body += (i ? "、" : "") + std::string("<span class=\"en\">") + Esc(data.said_today[i].en) + "</span>";
    }
    body += " · 累计说对 <b id=\"said-total\">" + std::to_string(data.said_total) + "</b> 个单词</p></section>";
    body += "<section id=\"by-theme\" class=\"card\"><h2>各主题的单词</h2>" + ThemeBars(data.themes) + "</section>";
    body += "<section id=\"history\" class=\"card\"><h2>近30天</h2><p class=\"legend\"><span class=\"key cards\"></span>"
            "每天看的卡片 <span class=\"key minutes\"></span>学习分钟</p>" + Plot(data.last30) + "</section>";
  }
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>每日学习报告</title>\n"
         "<link rel=\"stylesheet\" href=\"/ott/scan/report/style.css\">\n"
         "<script src=\"/ott/scan/report/report.js\" defer></script>\n</head>\n<body>\n" +
         body + "\n</body>\n</html>\n";
}

const char* StudyReport::ContentSecurityPolicy() {
  return "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'self'; script-src 'self'; "
         "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

const std::string& StudyReport::Css() {
  static const std::string css = R"(body { font-family: "WenQuanYi Micro Hei", sans-serif; margin: 0; padding: 0 12px 24px; background: #fdf8ef; color: #333; font-size: 16px; }
header { text-align: center; padding: 18px 0 6px; }
h1 { font-size: 24px; margin: 0; color: #2e7d4f; }
h2 { font-size: 19px; margin: 0 0 8px; }
.who { margin: 4px 0 0; color: #777; font-size: 14px; }
.card { background: #fff; border-radius: 14px; padding: 14px; margin: 12px 0; box-shadow: 0 1px 3px rgba(0,0,0,.08); }
.summary { margin: 0 0 8px; color: #555; }
.words { list-style: none; margin: 0; padding: 0; }
.word { display: grid; grid-template-columns: 56px 1fr auto; grid-template-rows: auto auto; column-gap: 10px; align-items: center; padding: 6px 0; border-top: 1px solid #f0ebe0; cursor: pointer; }
.word img { grid-row: 1 / span 2; border-radius: 10px; background: #f6f6f6; }
.word .en { font-size: 19px; font-weight: bold; }
.word .zh { font-size: 16px; color: #555; grid-column: 2; }
.word .mark { grid-column: 3; grid-row: 1 / span 2; font-size: 13px; padding: 3px 8px; border-radius: 10px; background: #eee; color: #888; }
.word.seen .mark { background: #d9f2e1; color: #2e7d4f; }
.word.playing { background: #fff6d6; }
#totals { display: flex; justify-content: space-around; text-align: center; }
.figure b { display: block; font-size: 28px; color: #e07a1f; }
.figure span { font-size: 13px; color: #666; }
.themes { list-style: none; margin: 0; padding: 0; }
.themes li { display: grid; grid-template-columns: 6.5em 1fr 3.5em; align-items: center; column-gap: 8px; padding: 4px 0; }
.bar { width: 100%; height: 12px; }
.track { fill: #eee; }
.fill { fill: #5bb974; }
.count { font-size: 14px; color: #666; text-align: right; }
.legend { font-size: 13px; color: #666; margin: 0 0 4px; }
.key { display: inline-block; width: 12px; height: 12px; border-radius: 3px; vertical-align: -1px; margin-left: 6px; }
.key.cards { background: #6aaee8; }
.key.minutes { background: #e07a1f; }
rect.cards { fill: #6aaee8; }
polyline.minutes { stroke: #e07a1f; stroke-width: 2; }
.axis { font-size: 10px; fill: #888; }
#first-day { text-align: center; line-height: 1.7; }
)";
  return css;
}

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
