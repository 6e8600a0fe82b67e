#pragma once
// DownloadMultiEvent: one event of a download of several packages — summed progress
// [done, total], or, last, the local paths of all packages in the order they were asked for.

#include <array>
#include <optional>
#include <string>
#include <vector>

struct DownloadMultiEvent {
  std::optional<std::array<int, 2>> progress;
  std::optional<std::vector<std::string>> paths;
};
