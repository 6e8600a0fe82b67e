/*
 * Pins the first six draws for seed 0, in order, so a change to the seeding or arithmetic that
 * alters any of them fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "study/ReviewRandom.h"

namespace RootScene {
namespace {

TEST(ReviewRandomTest, SeedZeroDrawsTheKnownOpeningSequence) {
  const std::vector<std::int32_t> expected = {1976681210, 551155468,  2145952487,
                                              324791282,  261666074,  1334032169};
  ReviewRandom random(0);
  std::vector<std::int32_t> drawn;
  for (std::size_t i = 0; i < expected.size(); ++i) drawn.push_back(random.Next());
  EXPECT_EQ(drawn, expected);
}

}  // namespace
}  // namespace RootScene
