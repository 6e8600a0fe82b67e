#include "platform/DecodePool.h"

#include "platform/App.h"

#include <SDL_cpuinfo.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Held shared by a worker while it runs a job, exclusively by HoldJobs.
std::shared_mutex& JobGate() {
  static std::shared_mutex gate;
  return gate;
}

class Pool {
 public:
  Pool() {
    // SDL finds the CPU's features on first use without a lock; a worker's first blit racing the
    // main thread's first sound conversion could read them half made, find no SSE2, and leave
    // the mixer with no sample converters ("No conversion from source format to float"). They
    // are found here, before any worker runs.
    SDL_HasSSE2();
    int n = DecodePool::threadCount();
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Jobs left at exit are dropped: their owners are going away with the process.
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      {
        std::shared_lock gate(JobGate());
        job();
      }
      // Its owner picks the result up in a frame: a sleeping loop must run one.
      App::WakeLoop();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

int DecodePool::threadCount() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  // 8 cores give 3 threads and 2 give 1; a single core, or a count reported as 0, still gives 1.
  return std::clamp(cores - 1, 1, 3);
}

std::unique_lock<std::shared_mutex> DecodePool::HoldJobs() { return std::unique_lock(JobGate()); }

void DecodePool::Submit(std::function<void()> job) {
  // Built on the first call, so the threads start only once there is work.
  static Pool pool;
  pool.Submit(std::move(job));
}

}  // namespace platform

namespace platform {

void DecodeJob::Start(std::shared_ptr<DecodeJob> job, std::function<void()> work) {
  // The captured shared_ptr keeps the job alive even if its owner lets go first.
  DecodePool::Submit([job = std::move(job), work = std::move(work)] {
    {
      std::lock_guard lock(job->mutex);
      if (job->state != State::Queued) return;  // claimed by its owner, or abandoned
      job->state = State::Running;
    }
    work();
    {
      std::lock_guard lock(job->mutex);
      job->state = State::Done;
    }
    job->done.notify_all();
  });
}

bool DecodeJob::ClaimOrWait() {
  std::unique_lock lock(mutex);
  if (state == State::Queued) {
    state = State::Taken;
    return true;
  }
  // Taken ends the wait as well, so a call on a job already claimed or abandoned returns at once.
  done.wait(lock, [this] { return state == State::Done || state == State::Taken; });
  return false;
}

void DecodeJob::Abandon() {
  std::lock_guard lock(mutex);
  if (state == State::Queued) state = State::Taken;
}

}  // namespace platform
