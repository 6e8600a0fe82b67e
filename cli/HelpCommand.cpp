/*
 * Adds a version command to Commands() during static initialisation.
 */
#include <cstdio>

#include "BuildVersion.h"
#include "Command.h"

namespace {
cli::RegisterCommand version_command("version", {
    "version", "prints the tool's version",
    [](const std::vector<std::string>&) {
      // Literal concatenation: TAVI_VERSION must itself be a string literal.
      std::puts("tavi-cli " TAVI_VERSION);
      return 0;
    }});
}  // namespace
