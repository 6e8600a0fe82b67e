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
#include "service/PhonePage.h"
#include "service/Store.h"

namespace service {

struct ReportInput {
  int64_t account_id = 0;
  std::optional<std::string> now_day, card_old_list;  // the stored values, when there are any
  std::vector<TraceRecordRow> traces;                 // the learner's proven traces, oldest first
  std::shared_ptr<const ContentSnapshot> content;     // null when no content is published
  int64_t now = 0;                                    // seconds since the epoch
  int utc_offset_minutes = 480;                       // the family's clock: China by default
};

// One word of a list on the page.
struct ReportTodayWord {
  int id = 0;
  std::string en, zh;
  bool seen = false;  // put on screen (today's list: today)
  bool fresh = false; // one of its day's new words
};

// One calendar day on the family's clock.
struct ReportDay {
  int64_t date = 0;     // local days since 1970-01-01
  int cards = 0;        // cards of the day's list put on screen that day
  int total = 0;        // length of that list; 0 when the TV did not say
  double minutes = 0;   // reading time
  int study_day = -1;   // the study day whose list it was; -1 when the TV did not say
  int64_t last = -1;    // local seconds since the epoch of the day's last study record
  std::vector<ReportTodayWord> new_words{};  // that study day's new words
  // The TV counted every card of the list as seen (its seen list keeps earlier days' cards too):
  // what moves the learner on to the next day's list.
  bool list_done = false;
  bool Studied() const { return last >= 0; }
  bool Finished() const { return list_done; }
};

struct ReportTheme {
  std::string name;
  int met = 0, total = 0;
};

struct ReportData {
  bool nothing_yet = true;  // no stored day and no study trace: the first-day page
  int day = 0;              // the study day of today's list, from 0
  bool studied_today = false;
  std::vector<ReportTodayWord> today;
  int today_seen = 0;
  double today_minutes = 0;
  int64_t last_study = -1;  // local seconds since the epoch of the last study record; -1: none
  int days_studied = 0;
  int streak = 0;
  int words_met = 0;        // distinct words ever put on screen
  std::vector<ReportTheme> themes;  // in the catalog's theme order
  std::vector<ReportDay> last30;    // oldest first, ending today
  std::vector<ReportTodayWord> revise;  // words of recent lists never put on screen since
  int tomorrow_day = 0;
  std::vector<ReportTodayWord> tomorrow;
  // Speaking practice: the words said right today (first said first) and how many different
  // words were ever said right.
  std::vector<ReportTodayWord> said_today;
  int said_total = 0;
};

// Who the page is about, and the phone's other learners to switch to.
using ReportLearner = LearnerName;

class StudyReport {
 public:
  static ReportData Compute(const ReportInput& in);
  // `learners`: every learner of the phone, the one shown among them.
  static std::string Html(const ReportData& data, const ReportLearner& shown,
                          const std::vector<ReportLearner>& learners = {});
  // A name as the page keeps it: trimmed, control characters dropped, at most kMaxName
  // characters; empty when nothing is left.
  static std::string CleanName(const std::string& name);
  static constexpr size_t kMaxName = 20;
  // The page's stylesheet and its small script (playing a word's recordings on a tap), served
  // from the service itself so the page can forbid everything else.
  static const std::string& Css();
  static const std::string& Script();
  static const char* ContentSecurityPolicy();

  // "2024-03-10T04:00:00Z" to local days since the epoch; nothing for text of another form.
  static std::optional<int64_t> LocalDate(const std::string& create_time, int utc_offset_minutes);
  // The same as local seconds since the epoch.
  static std::optional<int64_t> LocalSeconds(const std::string& create_time, int utc_offset_minutes);
};

}  // namespace service
