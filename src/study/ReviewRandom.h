#pragma once
// The pseudo-random source behind the random review run: Knuth's subtractive generator in the
// ran3 form of Numerical Recipes in C. Every device must pick the same review words for the same
// day, so every detail is fixed, including its quirks: the second index starts at 31, arithmetic
// is 32-bit signed, and a drawn number goes through a double (sample × 2147483647.0, truncated),
// which can land one below the generator's raw integer.

#include <array>
#include <cstdint>

namespace RootScene {

class ReviewRandom {
 public:
  explicit ReviewRandom(std::int32_t seed);

  // The next sample in [0, 1).
  double Sample();
  // The next drawn number: Sample() scaled back to [0, 2147483647) and truncated.
  std::int32_t Next();

 private:
  static constexpr std::int32_t MBIG = 2147483647;
  static constexpr std::int32_t MSEED = 161803398;

  // Entries 1 to 55 are used; entry 0 only keeps the indices as the algorithm writes them.
  std::array<std::int32_t, 56> _table{};
  int _inext = 0;
  int _inextp = 31;
};

}  // namespace RootScene
