#pragma once
// StudyComponents: the study components that scene files may name.
namespace RootScene {

class StudyComponents {
 public:
  static void Register();
};

}  // namespace RootScene
