#pragma once
// Display: SDL set up for the program — a window (or full screen) showing the 1920x1080 logical
// screen letterboxed, or headless with no video or audio device in use (software renderer, SDL's
// dummy drivers, no vsync). It owns the renderer and the SDL input device.

#include <memory>
#include <string>

#include "platform/Renderer.h"
#include "platform/Result.h"
#include "platform/SdlInput.h"

struct SDL_Window;

namespace platform {

enum class DisplayMode { Window, Fullscreen, Headless };

class Display {
 public:
  static Result<std::unique_ptr<Display>> Open(DisplayMode mode, const std::string& title, Vec2 logical_size = {1920, 1080});
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  DisplayMode mode() const { return mode_; }
  bool headless() const { return mode_ == DisplayMode::Headless; }
  Renderer& renderer() { return *renderer_; }
  // Null when headless: there is nothing to read.
  const std::shared_ptr<SdlInput>& input() const { return input_; }

 private:
  Display() = default;
  DisplayMode mode_ = DisplayMode::Headless;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<SdlInput> input_;
};

}  // namespace platform
