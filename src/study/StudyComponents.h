#pragma once
// Makes the study screen components nameable in scene files.

class StudyComponents {
 public:
  // Safe to call more than once.
  static void Register();
};
