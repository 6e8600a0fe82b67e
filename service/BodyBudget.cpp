/*
 * Admits bytes up to a fixed limit without a lock and tracks the peak.
 */
#include "service/BodyBudget.h"

namespace service {

bool BodyBudget::Take(int64_t bytes) {
  int64_t used = used_.load();
  // A failed exchange reloads `used`, so the limit is tested again against the current total.
  do {
    if (used + bytes > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  int64_t now = used + bytes;
  int64_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  return true;
}

void BodyBudget::Give(int64_t bytes) { used_.fetch_sub(bytes); }

}  // namespace service
