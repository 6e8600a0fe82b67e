#pragma once
// Display: SDL set up for the program — a window (or full screen) showing the 1920x1080 logical
// screen letterboxed, or headless with no video or audio device in use (software renderer, SDL's
// dummy drivers, no vsync). It owns the renderer and the SDL input device.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // Null when headless.
  SDL_Window* window() const { return window_; }
  // Null when headless: there is nothing to read.
  const std::shared_ptr<SdlInput>& input() const { return input_; }
  // Frames per second of the screen the window is on (60 when it cannot be told, and headless).
  double refreshRate() const { return refresh_rate_; }

  // Sleeps for at most `seconds`: with a window, an event waiting in SDL's queue (a key, the
  // mouse, a window shown again) ends the sleep at once, or comes before it; so does Wake, from
  // any thread. True when the sleep ended early.
  bool Wait(double seconds);
  void Wake();

 private:
  Display() = default;
  DisplayMode mode_ = DisplayMode::Headless;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<SdlInput> input_;
  double refresh_rate_ = 60;
  // Headless: Wake sets the flag under the mutex. With a window: an SDL event of our own type.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  std::uint32_t wake_event_ = 0;
};

}  // namespace platform
