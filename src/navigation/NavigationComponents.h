#pragma once
// Makes the navigation components nameable in scene files. Registration is an explicit call
// (from the program and the frame's loader) because a static library's self-registering
// objects are dropped by the linker when nothing else refers to them.

namespace OTTUtils_1_0 {

class NavigationComponents {
 public:
  // Safe to call more than once.
  static void Register();
};

}  // namespace OTTUtils_1_0
