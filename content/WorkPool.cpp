/*
 * Threads claim jobs by index from one atomic counter, so each job runs at most once, and gather
 * errors and progress under one mutex. The caller blocks until all threads are joined.
 */
#include "WorkPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace content {

std::vector<std::string> WorkPool::Run(const std::vector<Job>& jobs, int threads,
                                       const Progress& progress) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;  // guards errors, done and the progress callback
  std::vector<std::string> errors;
  size_t done = 0;

  auto worker = [&] {
    for (;;) {
      // Checked before a job is claimed: jobs already running still finish and may add errors of
      // their own.
      if (failed.load()) return;
      const size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      std::string error;
      try {
        error = jobs[index]();
      } catch (const std::exception& e) {
        error = e.what();
      }
      std::lock_guard lock(mutex);
      ++done;
      if (!error.empty()) {
        errors.push_back(std::move(error));
        failed = true;
      }
      if (progress) progress(done, jobs.size());
    }
  };

  // 3 jobs with 8 threads asked for give 3 threads; an empty list still gives one, which finds no
  // index and returns.
  const int count = std::clamp<int>(threads, 1, std::max<int>(1, static_cast<int>(jobs.size())));
  std::vector<std::thread> pool;
  for (int i = 0; i < count; ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  return errors;
}

}  // namespace content
