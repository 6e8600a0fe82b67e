#pragma once
// The screen shown when no scene was asked for, until the startup scene exists.

#include <string>

#include "platform/Node.h"

namespace app {

std::string BuildPlaceholderScene(platform::Node& root);

}  // namespace app
