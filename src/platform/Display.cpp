#include "platform/Display.h"

#include <SDL.h>

#include "platform/DecodePool.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace platform {

Result<std::unique_ptr<Display>> Display::Open(DisplayMode mode, const std::string& title, Vec2 size) {
  using R = Result<std::unique_ptr<Display>>;
  // The remote's keys must arrive as keys (not as a joystick), and BACK must not close the
  // activity behind our back.
  SDL_SetHint(SDL_HINT_TV_REMOTE_AS_JOYSTICK, "0");
  SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  std::unique_ptr<Display> d(new Display());
  d->mode_ = mode;
  if (mode == DisplayMode::Headless) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // Headless plays into nothing, unless the caller named a driver (a test of a machine
    // whose output cannot open).
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_EVENTS) != 0) return R::Fail(std::string("SDL: ") + SDL_GetError());
    auto r = Renderer::CreateHeadless(size);
    if (!r) return R::Fail(r.error());
    d->renderer_ = std::move(r.value());
    return d;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0)
    return R::Fail(std::string("SDL: ") + SDL_GetError());
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (mode == DisplayMode::Fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  d->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                static_cast<int>(size.x / 2), static_cast<int>(size.y / 2), flags);
  if (!d->window_) return R::Fail(std::string("window: ") + SDL_GetError());
  auto r = Renderer::CreateForWindow(d->window_, size, Renderer::VSync::On);
  if (!r) return R::Fail(r.error());
  d->renderer_ = std::move(r.value());
  d->input_ = std::make_shared<SdlInput>(size);
  SDL_DisplayMode shown{};
  int screen = SDL_GetWindowDisplayIndex(d->window_);
  if (screen >= 0 && SDL_GetCurrentDisplayMode(screen, &shown) == 0 && shown.refresh_rate >= 24)
    d->refresh_rate_ = shown.refresh_rate;
  // Our own event type: pushed to end a sleep; the input device passes over it.
  Uint32 wake = SDL_RegisterEvents(1);
  if (wake != static_cast<Uint32>(-1)) d->wake_event_ = wake;
  return d;
}

bool Display::Wait(double seconds) {
  if (!window_) {
    std::unique_lock lock(wake_mutex_);
    bool woken = wake_cv_.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [this] { return woken_; });
    woken_ = false;
    return woken;
  }
  // Whole milliseconds, rounded up: waking a little early would only mean a second short wait.
  int ms = static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000));
  if (ms <= 0) return false;
  // The event stays queued: the input device reads it in the frame this wait lets run.
  return SDL_WaitEventTimeout(nullptr, ms) == 1;
}

void Display::Wake() {
  if (!window_) {
    {
      std::lock_guard lock(wake_mutex_);
      woken_ = true;
    }
    wake_cv_.notify_one();
    return;
  }
  if (!wake_event_) return;
  SDL_Event e{};
  e.type = wake_event_;
  SDL_PushEvent(&e);
}

Display::~Display() {
  renderer_.reset();
  if (window_) SDL_DestroyWindow(window_);
  // No job may be halfway through SDL (a sound decoding, a picture converting) as it goes.
  auto held = DecodePool::HoldJobs();
  SDL_Quit();
}

}  // namespace platform
