#pragma once
// The parent's daily study report: what one learner did, worked out from the learner's stored
// study values and the traces the TV uploaded, and the phone page that shows it. Everything on
// the page is made here on the server (the plot is SVG); every value from storage is escaped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/ContentIndex.h"
#include "service/Store.h"

namespace service {

struct ReportInput {
  int64_t account_id = 0;
  std::optional<std::string> now_day, card_old_list;  // the stored values, when there are any
  std::vector<TraceRecordRow> traces;                 // the learner's traces, oldest first
  std::shared_ptr<const ContentSnapshot> content;     // null when no content is published
  int64_t now = 0;                                    // seconds since the epoch
  int utc_offset_minutes = 480;                       // the family's clock: China by default
};

struct ReportDay {
  int64_t date = 0;  // local days since 1970-01-01
  int cards = 0;     // cards of the day's list seen
  double minutes = 0;
};

struct ReportTheme {
  std::string name;
  int met = 0, total = 0;
};

struct ReportTodayWord {
  int id = 0;
  std::string en, zh;
  bool seen = false;
};

struct ReportData {
  bool nothing_yet = true;  // no stored day and no study trace: the first-day page
  int day = 0;              // the study day, from 0
  std::vector<ReportTodayWord> today;
  int today_seen = 0;
  int days_studied = 0;
  int streak = 0;
  int words_met = 0;
  std::vector<ReportTheme> themes;  // in the catalog's theme order
  std::vector<ReportDay> last30;    // oldest first, ending today
  // Speaking practice: the words said right today (first said first) and how many different
  // words were ever said right.
  std::vector<ReportTodayWord> said_today;
  int said_total = 0;
};

class StudyReport {
 public:
  static ReportData Compute(const ReportInput& in);
  static std::string Html(const ReportData& data, int64_t account_id);
  // The page's stylesheet and its small script (playing a word's recordings on a tap), served
  // from the service itself so the page can forbid everything else.
  static const std::string& Css();
  static const std::string& Script();
  static const char* ContentSecurityPolicy();

  // "2024-03-10T04:00:00Z" to local days since the epoch; nothing for text of another form.
  static std::optional<int64_t> LocalDate(const std::string& create_time, int utc_offset_minutes);
};

}  // namespace service
