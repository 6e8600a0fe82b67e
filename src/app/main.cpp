// tavi: the TV application.
//
//   tavi [--fullscreen | --headless] [--scene FILE] [--script TOUR] [--data-dir DIR] [--cache-dir DIR]
//        [--service-host HOST[:PORT]] [--ca-file PEM] [--bare]
//
// The persistent service node (input hub, popup stack, cursor, error notice) is created before
// the first scene; --bare leaves it out, for scenes that show the platform controls on their own.
//
// Windowed runs step the frame loop by the real clock; headless runs step it in whole ticks of
// 1/60 s, so a tour plays by the same clock every time (and, with a tour, never ahead of the
// real clock). A frame that would show what the last one showed is not drawn, and while
// nothing is due the loop sleeps (platform/FrameLoop.h).
//
// Exit status: 0 for a normal quit; 1 when the run ends on an error (the error notice, a scene
// that cannot open, a failed tour, or a tour the run left before its last line); 2 for bad
// options and for a data folder that is not the user's alone; 128 + the signal number when
// SIGTERM or SIGINT ended it.
//
// A stop signal ends the run in order (OrderlyStop): the shown screens save what closing them
// would, the frames go on for at most 1.5 s while the service takes those saves, and what it has
// not answered by then waits on the device for the next start. A second signal ends the wait.
// Closing the window stops the run the same way, as a normal quit.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Monkey.h"
#include "frame/AppConfig.h"
#include "frame/Loader.h"
#include "frame/OrderlyStop.h"
#include "frame/OrrGlobal3_OTT.h"
#include "platform/App.h"
#include "platform/AudioDevice.h"
#include "platform/Display.h"
#include "platform/FrameLoop.h"
#include "platform/Fs.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "platform/TourPlayer.h"
#include "platform/scene/SceneReader.h"
#include "scenes/SceneComponents.h"
#include "scenes/StartupScene.h"
#include "study/StudyComponents.h"
#include "services/CacheHelper.h"
#include "utilities/ResourceLookup.h"

namespace {

struct Options {
  bool headless = false;
  bool fullscreen = false;
  bool bare = false;
  std::string scene, script, data_dir, cache_dir;
  long long frames = -1;  // headless without a tour: how many frames to run
};

// Set by the signal handler, read by the frame loop: the first signal starts an orderly stop,
// and the run's exit status names it.
volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_stop_signals = 0;

void OnStopSignal(int number) {
  if (!g_stop_signal) g_stop_signal = number;
  g_stop_signals = g_stop_signals + 1;
}

// Installed after the display is open, so these replace the handlers SDL puts in place there
// (which only queue a quit event that a headless run never reads).
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int Usage(const char* why) {
  std::fprintf(stderr, "tavi: %s\nusage: tavi [--fullscreen | --headless] [--scene FILE] [--script TOUR]\n"
                       "            [--data-dir DIR] [--cache-dir DIR] [--service-host HOST[:PORT]] [--ca-file PEM]\n"
                       "            [--frames N] [--bare]\n", why);
  return 2;
}

// Reads the machine's settings (service host, CA file, data and cache folders) first, then the
// application's own options. An exit status when the options are bad.
std::optional<int> ReadOptions(int argc, char** argv, Options& o) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    platform::Settings settings = platform::Settings::FromArguments(args);
    o.data_dir = settings.data_dir;
    o.cache_dir = settings.cache_dir;
    platform::Settings::SetCurrent(settings);
  } catch (const std::invalid_argument& e) {
    return Usage(e.what());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string frames;
    if (a == "--headless") o.headless = true;
    else if (a == "--fullscreen") o.fullscreen = true;
    else if (a == "--bare") o.bare = true;
    else if (a == "--scene") { if (!value(o.scene)) return Usage("--scene needs a file"); }
    else if (a == "--script") { if (!value(o.script)) return Usage("--script needs a file"); }
    else if (a == "--frames") {
      if (!value(frames)) return Usage("--frames needs a number");
      o.frames = std::atoll(frames.c_str());
    } else return Usage(("unknown option " + a).c_str());
  }
  return std::nullopt;
}

// The learner's login and progress: refused, before the log is opened there, when the folder
// is not this user's alone. An exit status when a folder is refused or cannot be made.
std::optional<int> CheckFolders(const Options& o) {
  try {
    platform::SettingsStore::CheckDataDirectory(o.data_dir);
    // The packages shown to the learner: a folder others may write would let them put their own
    // there, with the note that vouches for a package when the service cannot be reached.
    platform::Fs::RequirePrivateDirectory(o.cache_dir, "the cache folder", "--cache-dir");
  } catch (const platform::UnsafeStorage& e) {
    std::fprintf(stderr, "tavi: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavi: %s\n", e.what());
    return 1;
  }
  return std::nullopt;
}

// Content packages are found in the cache directory through the build's package table.
void UseCacheDirectory(const std::string& cache_dir) {
  AppConfig::SetCacheDirectory(cache_dir);
  CacheHelper::SetCacheDirectory(cache_dir);  // downloads land where the lookup reads
  Orrery::Tools::SetBundleFilterSource(&AppConfig::GetBundleFilters);
}

platform::Result<std::unique_ptr<platform::AudioDevice>> OpenAudio(platform::App& app, bool headless) {
  using platform::Log;
  auto audio = platform::AudioDevice::Open();
  if (!audio) Log::Warning("tavi: no sound: " + audio.error());
  else if (audio.value()->silent()) Log::Warning("tavi: no audio output (" + audio.value()->silentReason() + "); running silently");
  // Headless and silent runs keep the frame-time audio clock: the dummy output runs at its own pace.
  else if (!headless) audio.value()->Install(app);
  return audio;
}

// The components scene files may name, the build's description and, unless bare, the
// persistent service node.
platform::Status StartServices(platform::App& app, bool bare) {
  Loader::RegisterComponents();
  SceneComponents::Register();
  RootScene::StudyComponents::Register();
  OrrGlobal3_OTT::DescribeBuild();
  if (bare) return platform::Ok();
  return Loader::BeforeSceneLoad(&app);
}

// The startup scene, or the scene file given; a scene that cannot open ends the run with 1.
void OpenFirstScene(platform::App& app, const std::string& scene_file, int& exit_code) {
  std::string first_scene = StartupScene::kName;
  if (!scene_file.empty()) {
    first_scene = std::filesystem::path(scene_file).filename().string();
    platform::scene::SceneReader::RegisterFile(app, first_scene, scene_file);
  } else {
    StartupScene::Register(app);
  }
  app.LoadSceneAsync(first_scene, [&app, &exit_code](const std::string& error) {
    if (!error.empty()) {
      std::fprintf(stderr, "tavi: %s\n", error.c_str());
      exit_code = 1;
      app.Quit();
    }
  });
}

platform::Result<std::unique_ptr<platform::TourPlayer>> LoadTour(platform::App& app, const std::string& file,
                                                                 platform::Renderer& renderer) {
  using namespace platform;
  auto script = TourScript::Load(file);
  if (!script) return Result<std::unique_ptr<TourPlayer>>::Fail(script.error());
  Renderer* shots = &renderer;
  auto tour = std::make_unique<TourPlayer>(app, std::move(script.value()),
                                           [shots](const std::string& p) { return shots->Screenshot(p); });
  tour->SetAgentFactory([](App& app, const TourCommand& c) -> std::unique_ptr<TourAgent> {
    return std::make_unique<Monkey>(app, c.seconds, c.seed);
  });
  return tour;
}

// Without a tour: a counted number of frames (or endless ones), as fast as they go.
// `stopping` says whether the frames go on through an orderly stop.
void RunHeadlessFrames(platform::App& app, long long frames, const std::function<bool()>& stopping) {
  const double dt = 1.0 / 60;
  for (long long frame = 0; !app.quitRequested(); ++frame) {
    if (g_stop_signal) {
      if (!stopping()) break;
      // The service's answers come in real time: no need to spin frames meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      app.Step(dt);
      continue;
    }
    if (frames >= 0 && frame >= frames) break;
    app.Step(dt);
  }
}

// Headless tours step whole 1/60 s ticks, never ahead of the real clock: the service, the
// network and the phone keep real time, and a tour's "wait 2" must give them at least that.
// (Behind it, on a slow machine, the tour's own timing still holds.) A window steps the real
// time that passed. Either way a still screen sleeps until something is due (FrameLoop).
// `closing` is set once the window is closed.
void RunFrameLoop(platform::App& app, platform::Display& display, platform::TourPlayer* tour, bool headless,
                  const std::function<bool()>& stopping, bool& closing) {
  using platform::FrameLoop;
  const double no_due = std::numeric_limits<double>::infinity();
  FrameLoop loop(app, display, {headless ? FrameLoop::Steps::Ticks : FrameLoop::Steps::RealTime, platform::App::kIdlePollSeconds});
  while (!app.quitRequested()) {
    if (g_stop_signal || closing ? !stopping() : tour && !tour->BeforeFrame()) break;
    loop.RunFrame(tour && !g_stop_signal && !closing ? tour->nextDue() : no_due);
    if (auto& input = display.input(); input && input->quitRequested()) closing = true;
  }
}

// The exit status of a run whose frames are over.
int ExitStatus(const platform::App& app, const OrderlyStop& stop, const platform::TourPlayer* tour, bool closing,
               int exit_code) {
  using namespace platform;
  if (closing && !g_stop_signal && stop.begun()) OrderlyStop::Finish();
  if (g_stop_signal) {
    if (stop.begun()) OrderlyStop::Finish();
    Log::Warning("tavi: ended by signal " + std::to_string(g_stop_signal));
    return 128 + g_stop_signal;
  }
  if (tour) {
    if (Status outcome = tour->Outcome(); !outcome) {
      std::fprintf(stderr, "tavi: tour failed: %s\n", outcome.error().c_str());
      return 1;
    }
  }
  if (app.quitReason() == App::QuitReason::Error) return 1;
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform;
  Options o;
  if (auto bad = ReadOptions(argc, argv, o)) return *bad;
  if (auto refused = CheckFolders(o)) return *refused;
  Log::UseDefaultSinks(o.data_dir + "/tavi.log");
  UseCacheDirectory(o.cache_dir);

  DisplayMode mode = o.headless ? DisplayMode::Headless : o.fullscreen ? DisplayMode::Fullscreen : DisplayMode::Window;
  auto display = Display::Open(mode, "TAVI");
  if (!display) {
    Log::Error("tavi: " + display.error());
    return 1;
  }
  CatchStopSignals();
  App app;
  auto audio = OpenAudio(app, o.headless);

  display.value()->renderer().Attach(app);
  if (auto& input = display.value()->input()) app.AddInputDevice(input);

  if (platform::Status services = StartServices(app, o.bare); !services) {
    Log::Error("tavi: " + services.error());
    return 1;
  }
  int exit_code = 0;
  OpenFirstScene(app, o.scene, exit_code);

  std::unique_ptr<TourPlayer> tour;
  if (!o.script.empty()) {
    auto loaded = LoadTour(app, o.script, display.value()->renderer());
    if (!loaded) {
      std::fprintf(stderr, "tavi: %s\n", loaded.error().c_str());
      return 1;
    }
    tour = std::move(loaded.value());
  }

  OrderlyStop stop;
  SteadyClock stop_clock;
  // Whether the frames go on through an orderly stop; false once they may end. While stopping,
  // a tour plays no further lines.
  // Closing the window ends the run like a stop signal, in order, but as a normal quit.
  bool closing = false;
  auto stopping = [&] {
    if (!g_stop_signal && !closing) return false;
    stop.Begin(app, stop_clock.Now());
    return g_stop_signals < 2 && !stop.Over(app, stop_clock.Now());
  };
  if (o.headless && !tour) RunHeadlessFrames(app, o.frames, stopping);
  else RunFrameLoop(app, *display.value(), tour.get(), o.headless, stopping, closing);
  return ExitStatus(app, stop, tour.get(), closing, exit_code);
}
