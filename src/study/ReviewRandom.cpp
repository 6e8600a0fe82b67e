#include "study/ReviewRandom.h"

#include <cstdlib>
#include <limits>

namespace RootScene {

ReviewRandom::ReviewRandom(std::int32_t seed) {
  // |INT_MIN| does not fit in 32 bits; fold it onto INT_MAX so every seed is defined.
  std::int32_t magnitude =
      seed == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                       : std::abs(seed);
  std::int32_t mj = MSEED - magnitude;
  // Seeds above MSEED would start from a negative entry; fold it into range like every other
  // subtraction here. The schedule only ever seeds with 0, where this changes nothing.
  if (mj < 0) mj += MBIG;
  _table[55] = mj;
  std::int32_t mk = 1;
  for (int i = 1; i < 55; ++i) {
    int ii = (21 * i) % 55;
    _table[ii] = mk;
    mk = mj - mk;
    if (mk < 0) mk += MBIG;
    mj = _table[ii];
  }
  for (int pass = 0; pass < 4; ++pass) {
    for (int i = 1; i < 56; ++i) {
      _table[i] -= _table[1 + (i + 30) % 55];
      if (_table[i] < 0) _table[i] += MBIG;
    }
  }
  _inext = 0;
  _inextp = 31;
}

double ReviewRandom::Sample() {
  if (++_inext >= 56) _inext = 1;
  if (++_inextp >= 56) _inextp = 1;
  std::int32_t r = _table[_inext] - _table[_inextp];
  if (r < 0) r += MBIG;
  _table[_inext] = r;
  return r * (1.0 / MBIG);
}

std::int32_t ReviewRandom::Next() {
  return static_cast<std::int32_t>(Sample() * 2147483647.0);
}

}  // namespace RootScene
