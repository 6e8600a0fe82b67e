/*
 * Numbers types 0, 1, 2 and so on from one atomic counter.
 */
#include "json/TypeInfo.h"

#include <atomic>

namespace JsonMapper_1_0 {

std::uint32_t TypeInfo::NextId() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace JsonMapper_1_0
