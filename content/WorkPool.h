#pragma once
// Runs independent jobs on a few threads. Each job returns an error text (empty on success);
// after the first error no new job starts, and every error is returned.

#include <functional>
#include <string>
#include <vector>

namespace content {

class WorkPool {
 public:
  using Job = std::function<std::string()>;
  using Progress = std::function<void(size_t done, size_t total)>;

  static std::vector<std::string> Run(const std::vector<Job>& jobs, int threads,
                                      const Progress& progress = {});
};

}  // namespace content
