#pragma once
// Runs an external tool from an argument vector (never through a shell, so word texts and paths
// cannot change what runs) and collects what it printed.

#include <string>
#include <vector>

namespace content {

struct SubprocessResult {
  bool started = false;  // false: the program could not be run at all
  int exit_code = -1;    // -1 when it died by a signal
  std::string output;    // stdout and stderr together, in the order written
};

class Subprocess {
 public:
  // argv[0] is looked up on PATH. Safe to call from several threads at once.
  static SubprocessResult Run(const std::vector<std::string>& argv);

  // "name failed (exit N): output" style text for error messages; empty when it succeeded.
  static std::string Describe(const std::vector<std::string>& argv, const SubprocessResult& result);
};

}  // namespace content
