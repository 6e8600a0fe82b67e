#pragma once
// SceneError: what goes wrong while a scene file is read. Thrown inside the reader and turned
// into an error value, prefixed with the file and the node path, at its boundary.

#include <stdexcept>
#include <string>

namespace platform::scene {

class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform::scene
