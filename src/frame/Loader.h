#pragma once
// Loader: creates the persistent service node from the built-in template "OrrGlobal3" before the
// first scene is loaded.

#include "platform/App.h"
#include "platform/Result.h"

class Loader {
 public:
  // Reads the template and puts its nodes into the running App (the current one unless given);
  // the registry node adopts itself and moves to the persistent root.
  static platform::Status BeforeSceneLoad(platform::App* app = nullptr);
  // Registers the navigation and frame components with the scene reader.
  static void RegisterComponents();
};
