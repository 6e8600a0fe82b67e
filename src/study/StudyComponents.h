#pragma once
// StudyComponents: the study components that scene files may name.
namespace RootScene {

class StudyComponents {
 public:
  // Safe to call more than once.
  static void Register();
};

}  // namespace RootScene
