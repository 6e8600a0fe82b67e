#pragma once
// Navigator: where the learner is in a course, shared by the whole application. When Location
// holds exactly two entries they are the first and second index (from 0) of the current class;
// screens that have classes fill it, and class tracing reads it.

#include <vector>

class Navigator {
 public:
  static inline std::vector<int> Location;
};
