#pragma once
// Makes the startup and home scene components nameable in scene files.

class SceneComponents {
 public:
  // Safe to call more than once.
  static void Register();
};
