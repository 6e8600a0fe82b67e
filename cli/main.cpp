// tavi-cli: inspection for content authors, parents and QA.
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"

namespace cli {
std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}
}  // namespace cli

static void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: tavi-cli COMMAND [ARGS]\n");
  for (const auto& [name, command] : cli::Commands())
    std::fprintf(out, "  %-28s %s\n", command.usage.c_str(), command.summary.c_str());
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  auto it = cli::Commands().find(name);
  if (it == cli::Commands().end()) {
    std::fprintf(stderr, "tavi-cli: unknown command '%s'\n", name.c_str());
    PrintUsage(stderr);
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}
