#pragma once
// Where the content packages live, as remote paths: on the service under its asset root, in the
// cache directory under the same path. The application and the package builder both read them
// from here, so the two agree.

#include "BuildVersion.h"

namespace Orrery::Tools {

struct ContentPaths {
  // The word packages: contents.ab (the catalog and the study order), then NNN.ab per theme.
  static constexpr const char* kWordsRemote = "TAVI/v1.0.1/words/";
  static constexpr const char* kWordCatalogRemote = "TAVI/v1.0.1/words/contents.ab";
  // The home scene package, which goes with the application's version.
  static constexpr const char* kHomeSceneRemote = "TAVI/v" TAVI_VERSION "/RootScene.scene";
};

}  // namespace Orrery::Tools
