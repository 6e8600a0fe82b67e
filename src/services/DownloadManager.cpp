/*
 * Shares one download per asset path through a map of replaying subjects, and joins several of
 * them into one summed result. Download registers the subject before the transfer starts, so a
 * second request finds it and joins. DownloadMulti follows each shared stream, keeps the packages'
 * progress in a common state, and can end its own result without stopping the transfers.
 */
#include "services/DownloadManager.h"

#include <memory>

#include "platform/rx/FrameStreams.h"
#include "services/CacheHelper.h"

using platform::rx::Error;
using platform::rx::Observable;
using platform::rx::ReplayLatestSubject;
using platform::rx::Subject;
using platform::rx::Subscription;

std::mutex DownloadManager::s_lock;
std::map<std::string, ReplayLatestSubject<DownloadManager::DownloadEvent>> DownloadManager::s_dict;

Observable<DownloadManager::DownloadEvent> DownloadManager::Download(const std::string& asset) {
  ReplayLatestSubject<DownloadEvent> stream;
  {
    // The lock ends with this block, so DownloadAsset and its callbacks run without it; a callback
    // that called Download again would otherwise lock a non-recursive mutex twice.
    std::lock_guard lock(s_lock);
    auto it = s_dict.find(asset);
    if (it != s_dict.end()) return it->second.AsObservable();
    stream.OnNext(DownloadEvent{std::array<int, 2>{0, kPlaceholderTotal}, std::nullopt});
    s_dict.emplace(asset, stream);
  }
  // Nobody holds this subscription: the download belongs to the run, not to a requester. Its
  // end is not passed on, so the completion event stays the stream's latest event.
  CacheHelper::DownloadAsset(asset,
                             [stream](int done, int total) {
                               stream.OnNext(DownloadEvent{std::array<int, 2>{done, total}, std::nullopt});
                             })
      .Subscribe([stream](const std::string& local) { stream.OnNext(DownloadEvent{std::nullopt, local}); },
                 [stream](const Error& e) { stream.OnError(e); });
  return stream.AsObservable();
}

Observable<DownloadMultiEvent> DownloadManager::DownloadMulti(const std::vector<std::string>& assets) {
  struct State {
    std::vector<int> done, total;
    std::vector<std::optional<std::string>> paths;
    size_t left = 0;
    std::vector<Subscription> inner;
  };
  const size_t n = assets.size();
  auto state = std::make_shared<State>();
  state->done.assign(n, 0);
  // A total of 1 serves until a package's first event, which may bring the placeholder: one
  // package at 500 of 2000 and one not yet started sum to 500 of 12000.
  state->total.assign(n, 1);
  state->paths.assign(n, std::nullopt);
  state->left = n;
  // Filled with disposed handles, so leave_all can dispose every slot, even one not yet assigned.
  state->inner.resize(n, Subscription::Disposed());
  Subject<DownloadMultiEvent> result;
  if (n == 0) {
    result.OnCompleted();
    return result.AsObservable();
  }
  auto leave_all = [state] {
    for (auto& sub : state->inner) sub.Dispose();
  };
  for (size_t i = 0; i < n; ++i) {
    // The shared stream replays its latest event on subscription, while result keeps nothing for
    // latecomers, so the delay lets the caller subscribe first.
    auto events = platform::rx::DelayFrame(Download(assets[i]), 1);
    state->inner[i] = events.Subscribe(
        [state, result, i, leave_all](const DownloadEvent& e) {
          // A package counts down left only once, whatever its stream still sends.
          if (state->paths[i]) return;
          if (e.progress) {
            state->done[i] = (*e.progress)[0];
            state->total[i] = (*e.progress)[1];
            long long done = 0, total = 0;
            for (size_t k = 0; k < state->done.size(); ++k) {
              done += state->done[k];
              total += state->total[k];
            }
            result.OnNext(DownloadMultiEvent{std::array<int, 2>{static_cast<int>(done), static_cast<int>(total)},
                                             std::nullopt});
            return;
          }
          if (!e.path) return;
          state->paths[i] = *e.path;
          state->inner[i].Dispose();
          if (--state->left > 0) return;
          // Reached only when left is 0, so every entry of paths is set and can be dereferenced.
          std::vector<std::string> paths;
          for (auto& p : state->paths) paths.push_back(*p);
          result.OnNext(DownloadMultiEvent{std::nullopt, paths});
          result.OnCompleted();
        },
        [result, leave_all](const Error& e) {
          // The other packages go on downloading for whoever asks next; only this result ends.
          leave_all();
          result.OnError(e);
        });
  }
  return result.AsObservable();
}

void DownloadManager::ForgetRunState() {
  std::lock_guard lock(s_lock);
  s_dict.clear();
}
