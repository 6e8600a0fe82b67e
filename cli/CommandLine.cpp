/*
 * Splits the words into a command name, its arguments and a help flag or error. The first word
 * that is neither help nor a setting becomes the command; from then on words pass through
 * unjudged, apart from help. Settings met earlier wait in a side list and are appended last.
 */
#include "CommandLine.h"

#include <algorithm>

namespace cli {

const std::vector<SettingOption>& SettingOptions() {
  static const std::vector<SettingOption> options = {
      {"--service-host", "HOST[:PORT]", "the service to talk to (TAVI_SERVICE_HOST; default 127.0.0.1)"},
      {"--ca-file", "PEM", "the certificate authority the service's certificate must chain to (TAVI_CA_FILE)"},
      {"--data-dir", "DIR", "the application's data directory: settings store and log (TAVI_DATA_DIR)"},
      {"--cache-dir", "DIR", "the application's cache directory (TAVI_CACHE_DIR)"},
  };
  return options;
}

static bool IsSettingOption(const std::string& word) {
  const auto& all = SettingOptions();
  return std::any_of(all.begin(), all.end(), [&](const SettingOption& o) { return word == o.name; });
}

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  std::vector<std::string> leading;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h") {
      line.help = true;
    } else if (!line.command.empty()) {
      line.args.push_back(word);
    } else if (IsSettingOption(word)) {
      if (i + 1 >= words.size()) {
        line.error = word + " needs a value";
        return line;
      }
      // The value is taken whatever it looks like, so the --help in "--data-dir --help" is a
      // value.
      leading.push_back(word);
      leading.push_back(words[++i]);
    } else if (word.size() > 1 && word[0] == '-') {
      line.error = "unknown option '" + word + "' (a command's own options go after its name)";
      return line;
    } else {
      line.command = word;
    }
  }
  // "--data-dir d kv get k" gives command kv with args get, k, --data-dir, d.
  line.args.insert(line.args.end(), leading.begin(), leading.end());
  return line;
}

}  // namespace cli
