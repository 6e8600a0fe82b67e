// tavi-cli schedule FIRST [LAST]: the day lists of a range of study days, one line per day as
// "DAY: NEW | FIXED | RANDOM", so content authors and parents can see what a child studies when.
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "Command.h"
#include "study/GetWordManager.h"

namespace {

using RootScene::GetWordManager;

// A day index is plain decimal digits, nothing before or after, from 0 to the last day the
// schedule can represent; anything else is refused rather than guessed at.
bool ParseDay(const std::string& text, int& day) {
  if (text.empty()) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, day);
  return ec == std::errc() && ptr == end && day <= GetWordManager::LAST_DAY_INDEX;
}

void AppendRun(std::string& line, const std::vector<int>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += std::to_string(words[i]);
  }
}

int RunSchedule(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "tavi-cli schedule: usage: tavi-cli schedule FIRST [LAST]\n");
    return 2;
  }
  int days[2] = {0, 0};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!ParseDay(args[i], days[i])) {
      std::fprintf(stderr,
                   "tavi-cli schedule: %s must be a day index from 0 to %d, not '%s'\n",
                   i == 0 ? "FIRST" : "LAST", GetWordManager::LAST_DAY_INDEX, args[i].c_str());
      return 2;
    }
  }
  int first = days[0];
  int last = args.size() == 2 ? days[1] : first;
  if (last < first) {
    std::fprintf(stderr, "tavi-cli schedule: LAST (%d) is before FIRST (%d)\n", last, first);
    return 2;
  }

  std::string line;
  for (int day = first; day <= last; ++day) {
    // The runs are computed separately only to know where the separators go; the day list is
    // exactly their concatenation.
    std::vector<int> green = GetWordManager::NowDayNewStudyWord_Green(day);
    std::vector<int> yellow = GetWordManager::NowDayReviewStudyWord_Yellow(day);
    std::vector<int> red = GetWordManager::NowDayReviewStudyWord_Red(green, yellow, day);
    line = std::to_string(day);
    line += ": ";
    AppendRun(line, green);
    line += " | ";
    AppendRun(line, yellow);
    line += " | ";
    AppendRun(line, red);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tavi-cli schedule: could not write the output\n");
    return 1;
  }
  return 0;
}

cli::RegisterCommand schedule_command("schedule", {
    "schedule FIRST [LAST]", "prints the day lists (new | fixed review | random review)",
    RunSchedule});

}  // namespace
