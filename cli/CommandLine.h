#pragma once
// tavi-cli's command line: the command's name, its arguments, and the run-time settings
// options, which may stand before the command as well as among its arguments.

#include <string>
#include <vector>

namespace cli {

struct SettingOption {
  const char* name;   // "--data-dir"
  const char* value;  // "DIR"
  const char* help;
};
// The settings every service command takes; each is followed by its value.
const std::vector<SettingOption>& SettingOptions();

struct CommandLine {
  bool help = false;
  std::string command;
  // The command's own arguments, then any settings options that came before its name, so a
  // command reads them wherever they were given.
  std::vector<std::string> args;
  std::string error;  // set when the line cannot be read
};

CommandLine ParseCommandLine(const std::vector<std::string>& words);

}  // namespace cli
