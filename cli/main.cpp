// tavi-cli: inspection for content authors, parents and QA.
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandLine.h"

namespace cli {
// The map is built on the first call, so the global RegisterCommand objects can fill it before
// main starts, whatever order their source files are initialised in. For a repeated name, emplace
// keeps the first command.
std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}
}  // namespace cli

static void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: tavi-cli [OPTIONS] COMMAND [ARGS] [OPTIONS]\n\ncommands:\n");
  for (const auto& [name, command] : cli::Commands())
    std::fprintf(out, "  %-30s %s\n", command.usage.c_str(), command.summary.c_str());
  std::fprintf(out, "\noptions of the service commands (before or after the command):\n");
  for (const auto& o : cli::SettingOptions()) {
    std::string flag = std::string(o.name) + " " + o.value;
    std::fprintf(out, "  %-30s %s\n", flag.c_str(), o.help);
  }
  std::fprintf(out, "  %-30s %s\n", "-h, --help", "this text");
}

int main(int argc, char** argv) {
  cli::CommandLine line = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // Errors come before help: "--help --bogus" reports the unknown option and returns 2.
  if (!line.error.empty()) {
    std::fprintf(stderr, "tavi-cli: %s\n", line.error.c_str());
    PrintUsage(stderr);
    return 2;
  }
  // "help" is not in the map, so it is handled before the lookup. "kv get --help" also ends here,
  // without running kv.
  if (line.help || line.command == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (line.command.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  auto it = cli::Commands().find(line.command);
  if (it == cli::Commands().end()) {
    std::fprintf(stderr, "tavi-cli: unknown command '%s'\n", line.command.c_str());
    PrintUsage(stderr);
    return 2;
  }
  return it->second.run(line.args);
}
