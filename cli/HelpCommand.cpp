/*
 * Registers the version command, which prints one fixed line and returns 0.
 */
#include <cstdio>

#include "Command.h"

namespace {
cli::RegisterCommand version_command("version", {
    "version", "prints the tool's version",
    [](const std::vector<std::string>&) {
      std::puts("tavi-cli 1.0.4");
      return 0;
    }});
}  // namespace
