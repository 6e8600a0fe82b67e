#pragma once
// StartupScene: the built-in startup scene, openable by name. Its sounds are optional: on a
// machine without an audio output, or where the spoken clips were not built into the
// resources, the scene opens silent and the logo times itself by its fallback lengths.

#include <string>

#include "platform/App.h"

class StartupScene {
 public:
  static constexpr const char* kName = "Startup";
  static void Register(platform::App& app);
  // Fills `root` from the built-in scene file; "" or the error text.
  static std::string Build(platform::Node& root);
};
