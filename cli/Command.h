#pragma once
// tavi-cli's commands register themselves here, one source file each, so adding a command
// touches nothing else.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct Command {
  std::string usage;    // "schedule FIRST [LAST]"
  std::string summary;  // one line for the help text
  // Arguments after the command name; returns the process exit code.
  std::function<int(const std::vector<std::string>&)> run;
};

std::map<std::string, Command>& Commands();

struct RegisterCommand {
  RegisterCommand(const std::string& name, Command command) {
    Commands().emplace(name, std::move(command));
  }
};

}  // namespace cli
