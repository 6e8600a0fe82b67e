#pragma once
// DownloadManager: content packages by asset path, each downloaded at most once per run however
// many screens ask for it. The first request of a path starts CacheHelper::DownloadAsset and
// keeps its events in a shared stream that replays the latest one — progress, the completion
// with the local path, or the failure — to every later requester, for the rest of the run.

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rx/Observable.h"
#include "platform/rx/Subject.h"
#include "services/DownloadMultiEvent.h"

class DownloadManager {
 public:
  // One event of one package: progress [done, total], or the completion with the local path.
  struct DownloadEvent {
    std::optional<std::array<int, 2>> progress;
    std::optional<std::string> path;
  };

  // Until a package reports its real size its progress counts against this placeholder.
  static constexpr int kPlaceholderTotal = 10000;

  // The shared stream of `asset`'s download; never completes (its last event stays its latest).
  static platform::rx::Observable<DownloadEvent> Download(const std::string& asset);
  // All of `assets` at once: summed progress, then the local paths in request order, then the
  // end; the first failure of any package fails it. Every event comes at least a frame after
  // the call, so a caller subscribing right after it misses nothing.
  static platform::rx::Observable<DownloadMultiEvent> DownloadMulti(const std::vector<std::string>& assets);

  // Forgets every shared download, as a new run starts. Tests only.
  static void ForgetRunState();

 private:
  static std::mutex s_lock;
  static std::map<std::string, platform::rx::ReplayLatestSubject<DownloadEvent>> s_dict;
};
