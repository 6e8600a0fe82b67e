#pragma once
// A test process with no display and no sound card: SDL's dummy drivers, the build's built-in
// resources, and the dummy audio output that clips decode against.

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/AudioDevice.h"
#include "platform/Resources.h"

namespace test_kit {

inline void UseHeadlessEnvironment() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  platform::Resources::SetRoot(std::string(TAVI_BINARY_DIR) + "/resources");
}

// The dummy audio output, or null when it did not open (the error goes to `error`).
inline std::unique_ptr<platform::AudioDevice> OpenHeadlessAudio(std::string* error = nullptr) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto device = platform::AudioDevice::Open();
  if (!device) {
    if (error) *error = device.error();
    return nullptr;
  }
  return std::move(device.value());
}

}  // namespace test_kit
