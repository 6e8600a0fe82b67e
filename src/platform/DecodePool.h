#pragma once
// DecodePool: a few worker threads for work that must not hold up a frame (decoding pictures).
// Jobs run in the order given; they must not touch the scene or anything else of the main
// thread: results go back through state the job shares with its owner, which picks them up on
// the main thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace platform {

class DecodePool {
 public:
  static void Submit(std::function<void()> job);
  // Waits for the jobs under way and starts no others while the returned lock is held: for
  // shutting down what jobs use (the sound output, SDL), which a job caught halfway hangs on.
  static std::unique_lock<std::shared_mutex> HoldJobs();
  // How many threads work: at most three, and one core is left to the main thread.
  static int threadCount();
};

}  // namespace platform

namespace platform {

// One piece of background work whose owner may also need the result before the pool gets to it.
// Derive to hold the result; the result fields are written by Start's work before Done and read
// by the owner after it (under `mutex`, or after Wait/Finish returned).
struct DecodeJob {
  enum class State { Queued, Running, Done, Taken };
  std::mutex mutex;
  std::condition_variable done;
  State state = State::Queued;

  virtual ~DecodeJob() = default;
  // Queues `work` on the pool; it is skipped if the owner claimed the job first.
  static void Start(std::shared_ptr<DecodeJob> job, std::function<void()> work);
  // Main thread, when the result is needed now. True: no worker had begun, the job is the
  // caller's to do (it is Taken). False: the work has been done (the caller waited for it);
  // the caller takes the result and marks the job Taken.
  bool ClaimOrWait();
  // The owner no longer wants the result; a job not yet begun is skipped.
  void Abandon();
};

}  // namespace platform
