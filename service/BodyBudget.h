#pragma once
// The bytes of request bodies the service holds in memory, all connections together. A request
// takes its share before its bytes are read (the declared length, or each chunk as it is
// announced) and gives it back once it has been answered, so a crowd of large bodies is refused
// as it arrives instead of being buffered.
#include <atomic>
#include <cstdint>
#include <memory>

namespace service {

class BodyBudget {
 public:
  explicit BodyBudget(int64_t limit) : limit_(limit) {}

  // Takes `bytes`; false, with nothing taken, when they do not fit.
  bool Take(int64_t bytes);
  void Give(int64_t bytes);
  int64_t InUse() const { return used_.load(); }
  // The most that was in use since the previous call.
  int64_t TakePeak() { return peak_.exchange(used_.load()); }

 private:
  const int64_t limit_;
  std::atomic<int64_t> used_{0};
  std::atomic<int64_t> peak_{0};
};

// One request's part of the budget; given back when the last holder lets go of it.
class BodyShare {
 public:
  explicit BodyShare(BodyBudget& budget) : budget_(budget) {}
  ~BodyShare() { budget_.Give(bytes_); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;

  bool Grow(int64_t bytes) {
    if (!budget_.Take(bytes)) return false;
    bytes_ += bytes;
    return true;
  }
  int64_t bytes() const { return bytes_; }

 private:
  BodyBudget& budget_;
  int64_t bytes_ = 0;
};

}  // namespace service
