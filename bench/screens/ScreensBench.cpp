// The real screens, played headless from a real content build served by tavi-service: the
// startup scene and the home scene opening after it, the reading screen with the first-run guide
// over it, still, turning cards and in automatic play, the unit list scrolling and the card grid.
// Every frame is drawn twice in one process: by the renderer as it ships and by a peer renderer
// that clears and draws every graphic directly (the plain drawing path), and the two frames are
// compared byte for byte, so a saving can only come from drawing less, never from drawing
// something else. Printed per screen: p50, p99 and the longest frame of update and render, the
// peer's render beside ours, and at the end the peak RSS of a run without the peer.
//
//   bench_screens --content DIR [--gl] [--before] [--direct] [--solo] [--frames-scale F]
//   bench_screens --content DIR --instructions [--gl] [--frames-scale F]
//   ... --gl [--peer-in-process]  the peer draws in a process of its own unless asked otherwise
//   ... [--day N]  the learner's study day (default 4, a day of 20 cards; 0 is a first start)
//
// DIR is the output of `tavi-content build`. --gl draws into windows on the X display in
// $DISPLAY (OpenGL, e.g. llvmpipe under Xvfb) instead of headless. --before runs ours as the
// renderer was before it kept frames (everything every frame; prepared copies in software).
// --direct keeps ours off prepared copies. --solo runs without the peer and prints only the
// peak RSS (the parent runs itself this way to measure memory). --frames-scale shortens or
// lengthens every screen.
//
// --instructions counts instructions instead of timing: the bench runs itself under callgrind
// (without the peer), collection is switched on for each frame's update and render only, and each
// frame is dumped and read back, so every screen gets its mean and its heaviest frame in
// instructions of the main thread. Counts do not move with the machine's load, which times do.
#include <SDL.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/AppConfig.h"
#include "frame/Loader.h"
#include "platform/App.h"
#include "platform/AudioDevice.h"
#include "platform/Input.h"
#include "platform/Log.h"
#include "platform/Node.h"
#include "platform/Renderer.h"
#include "platform/LocalTime.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/SettingsStore.h"
#include "scenes/SceneComponents.h"
#include "scenes/StartupScene.h"
#include "service/ServiceProcess.h"
#include "services/CacheHelper.h"
#include "study/DK_Controller.h"
#include "study/GetDayIndexManager.h"
#include "study/StudyComponents.h"
#include "utilities/ResourceLookup.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakRssKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Series {
  std::vector<double> update, render, peer;
  std::vector<double> instructions;  // per frame, with --instructions
  std::vector<long long> frame_numbers;  // the App's frame of each of them
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double Longest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Options {
  std::string content;
  bool gl = false;
  bool solo = false;
  bool before = false;  // ours as it was: every frame drawn whole
  bool direct = false;  // ours without prepared copies
  double scale = 1;
  bool instructions = false;
  // With --gl the peer draws in a process of its own, run after ours on the same cores: two GL
  // contexts and windows in one process slow each other down. --peer-in-process keeps both here
  // (and compares their frames, as headless runs always do).
  bool peer_in_process = true;
  bool as_peer = false;  // this process is the peer of a --gl run: ours draws the peer's way
  bool peer_set = false;
  int day = 4;  // the study day seeded for the learner: day 4 has 20 cards
  std::string cg_dir;  // where callgrind writes its dumps, under --instructions
};

// One window (or none, headless) and the renderer drawing into it.
struct Screen {
  SDL_Window* window = nullptr;
  std::unique_ptr<Renderer> renderer;
  ~Screen() {
    renderer.reset();
    if (window) SDL_DestroyWindow(window);
  }
};

bool OpenScreen(Screen& s, bool gl, const char* title) {
  if (gl) {
    s.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1920, 1080, SDL_WINDOW_SHOWN);
    if (!s.window) {
      std::fprintf(stderr, "bench_screens: window: %s\n", SDL_GetError());
      return false;
    }
    auto r = Renderer::CreateForWindow(s.window, {1920, 1080}, Renderer::VSync::Off);
    if (!r) {
      std::fprintf(stderr, "bench_screens: %s\n", r.error().c_str());
      return false;
    }
    s.renderer = std::move(r.value());
  } else {
    auto r = Renderer::CreateHeadless();
    if (!r) {
      std::fprintf(stderr, "bench_screens: %s\n", r.error().c_str());
      return false;
    }
    s.renderer = std::move(r.value());
  }
  return true;
}

// The app's log goes to a file: the tables are the bench's output.
class FileSink : public LogSink {
 public:
  explicit FileSink(const std::string& path) : out_(path) {}
  void Write(const LogLine& line) override { out_ << LogLevelName(line.level) << " " << line.text << "\n"; }

 private:
  std::ofstream out_;
};

class Bench {
 public:
  explicit Bench(const Options& o) : o_(o) {}

  int Run() {
    service_test::ServiceProcess service;
    // The service publishes the content build as it is.
    fs::remove_all(service.ContentDir());
    fs::create_directory_symlink(fs::absolute(o_.content), service.ContentDir());
    service.Start();
    std::string tmp = service.Root() + "/app";
    Settings settings = Settings::FromEnvironment();
    settings.service_host = "127.0.0.1:" + std::to_string(service.Port());
    settings.ca_file = service.CaPath();
    settings.data_dir = tmp + "/data";
    settings.cache_dir = tmp + "/cache";
    fs::create_directories(settings.data_dir);
    fs::create_directories(settings.cache_dir);
    Settings::SetCurrent(settings);
    if (o_.day > 0) {
      // The learner's day is seeded in the logged-out local copies, with the last day check just
      // made, so the day stays and its list is what the reading screen opens on.
      auto& store = SettingsStore::Instance();
      store.SetString(std::string(CacheHelper::kKeyDataPrefix) + RootScene::GetDayIndexManager::kNowDayKey,
                      std::to_string(o_.day));
      store.SetString(std::string(CacheHelper::kKeyDataPrefix) + RootScene::GetDayIndexManager::kBeforeTimeKey,
                      LocalTime::Format(LocalTime::Now(), RootScene::GetDayIndexManager::kTimeFormat));
      store.Flush();
    }
    Log::ClearSinks();
    Log::AddSink(std::make_shared<FileSink>(settings.data_dir + "/tavi.log"));
    log_path_ = settings.data_dir + "/tavi.log";
    auto audio = AudioDevice::Open();  // the home scene's clips need an open output
    if (!audio) std::fprintf(stderr, "bench_screens: no audio output: %s\n", audio.error().c_str());
    AppConfig::SetCacheDirectory(settings.cache_dir);
    CacheHelper::SetCacheDirectory(settings.cache_dir);
    Orrery::Tools::SetBundleFilterSource(&AppConfig::GetBundleFilters);

    if (o_.gl && SDL_Init(SDL_INIT_VIDEO) != 0) {
      std::fprintf(stderr, "bench_screens: SDL video: %s\n", SDL_GetError());
      return 1;
    }
    if (!OpenScreen(ours_, o_.gl, "tavi bench (ours)")) return 1;
    if (o_.before) {
      // As the renderer shipped before it kept frames: everything drawn every frame, tinted and
      // scaled draws from prepared copies on the software renderer.
      ours_.renderer->SetRedraw(Renderer::Redraw::Everything);
      if (!o_.gl) ours_.renderer->SetDrawPath(Renderer::DrawPath::PreparedCopies);
    }
    if (o_.direct) ours_.renderer->SetDrawPath(Renderer::DrawPath::Direct);
    if (o_.as_peer) {
      ours_.renderer->SetDrawPath(Renderer::DrawPath::Direct);
      ours_.renderer->SetRedraw(Renderer::Redraw::Everything);
    }
    if (!o_.solo && o_.peer_in_process) {
      if (!OpenScreen(peer_, o_.gl, "tavi bench (peer)")) return 1;
      peer_.renderer->SetDrawPath(Renderer::DrawPath::Direct);
      peer_.renderer->SetRedraw(Renderer::Redraw::Everything);
    }

    App app;
    app_ = &app;
    input_ = std::make_shared<ScriptedInput>();
    app.AddInputDevice(input_);
    Loader::RegisterComponents();
    SceneComponents::Register();
    RootScene::StudyComponents::Register();
    if (Status s = Loader::BeforeSceneLoad(&app); !s) {
      std::fprintf(stderr, "bench_screens: %s\n", s.error().c_str());
      return 1;
    }
    StartupScene::Register(app);
    std::string failed;
    app.LoadSceneAsync(StartupScene::kName, [&](const std::string& e) { failed = e; });

    // Logo, downloads, the home scene, and the reading screen opening by itself on its cards.
    Begin("first frame");
    auto* dk = static_cast<RootScene::DK_Controller*>(nullptr);
    bool home = false;
    for (int i = 0; i < 60 * 120; ++i) {
      bool was_home = app.sceneName() == "RootScene";
      Frame();
      if (i == 0) Begin("startup (logo)");
      if (!was_home && app.sceneName() == "RootScene") {
        home = true;
        MoveLastFrameTo("home opens → cards ready");
      }
      if (home && !dk)
        if (Node* n = app.FindNode("RootScene/subviews/读卡界面"))
          dk = n->GetComponent<RootScene::DK_Controller>();
      if (dk && dk->node()->activeInHierarchy() && dk->cardsReady()) break;
      if (!failed.empty() || app.quitRequested()) break;
    }
    if (!dk || !dk->cardsReady()) {
      std::fprintf(stderr, "bench_screens: the reading screen did not open on its cards (%s); see %s\n",
                   failed.c_str(), log_path_.c_str());
      return 1;
    }
    Frames(30);  // the first card's slide and picture settle
    if (Node* counter = app.FindNode("RootScene/subviews/读卡界面/counter"))
      if (auto* t = counter->GetComponent<Text>()) std::printf("study day %d, reading screen counter %s\n", o_.day, t->text.c_str());

    Node* guide = dk->yindao_trans.get();
    Begin("reading + guide");
    for (int i = 0; i < Scaled(300) && guide && guide->activeInHierarchy(); ++i) Frame();
    Press(KeyCode::LeftArrow, 30);  // any key sends the guide away

    Begin("reading still");
    Frames(Scaled(300));

    Begin("reading, turning cards");
    for (int i = 0; i < Scaled(12); ++i) Press(KeyCode::DownArrow, 30);

    Begin("reading, automatic play");
    Press(KeyCode::RightArrow, 1);
    Frames(Scaled(600));
    Press(KeyCode::RightArrow, 30);
    long reading_rss = PeakRssKib();

    Begin("unit list scrolling");
    Press(KeyCode::Escape, 60);
    for (int i = 0; i < Scaled(10); ++i) Press(KeyCode::RightArrow, 20);
    for (int i = 0; i < Scaled(10); ++i) Press(KeyCode::LeftArrow, 20);

    Begin("card grid");
    // From the today tile one step right is the first theme.
    Press(KeyCode::RightArrow, 20);
    Press(KeyCode::Return, 90);
    for (int i = 0; i < Scaled(4); ++i) Press(KeyCode::RightArrow, 20);
    for (int i = 0; i < Scaled(2); ++i) Press(KeyCode::DownArrow, 30);
    for (int i = 0; i < Scaled(2); ++i) Press(KeyCode::UpArrow, 30);
    Begin("");

    if (o_.instructions) {
      ReportInstructions();
      return 0;
    }
    if (o_.solo) {
      std::printf("peak_rss_kib reading=%ld all=%ld\n", reading_rss, PeakRssKib());
      std::fflush(stdout);
      return 0;
    }
    Report();
    return mismatches_ == 0 ? 0 : 3;
  }

 private:
  int Scaled(int n) const { return std::max(1, static_cast<int>(n * o_.scale)); }

  void Begin(const std::string& name) {
    current_ = name;
    if (!name.empty() && !series_.count(name)) order_.push_back(name);
  }

  void MoveLastFrameTo(const std::string& name) {
    Series& from = series_[last_];
    Begin(name);
    Series& to = series_[name];
    to.update.push_back(from.update.back());
    to.render.push_back(from.render.back());
    if (!from.peer.empty()) {
      to.peer.push_back(from.peer.back());
      from.peer.pop_back();
    }
    if (!from.instructions.empty()) {
      to.instructions.push_back(from.instructions.back());
      from.instructions.pop_back();
      to.frame_numbers.push_back(from.frame_numbers.back());
      from.frame_numbers.pop_back();
    }
    from.update.pop_back();
    from.render.pop_back();
  }

  void Frame() {
    const std::string name = current_.empty() ? std::string("(between)") : current_;
    if (o_.instructions) CALLGRIND_TOGGLE_COLLECT;
    auto t0 = Clock::now();
    app_->Step(1.0 / 60);
    auto t1 = Clock::now();
    ours_.renderer->Render(*app_);
    auto t2 = Clock::now();
    Series& s = series_[name];
    if (o_.instructions) {
      CALLGRIND_TOGGLE_COLLECT;
      s.instructions.push_back(DumpedInstructions());
      s.frame_numbers.push_back(app_->frameCount());
    }
    s.update.push_back(Ms(t1 - t0));
    s.render.push_back(Ms(t2 - t1));
    last_ = name;
    if (!peer_.renderer) return;
    auto t3 = Clock::now();
    peer_.renderer->Render(*app_);
    s.peer.push_back(Ms(Clock::now() - t3));
    Compare(name);
  }

  // Dumps the frame's counts (which zeroes them) and reads the main thread's total back.
  double DumpedInstructions() {
    CALLGRIND_DUMP_STATS_AT("frame");
    ++dumps_;
    std::string base = o_.cg_dir + "/cg." + std::to_string(dumps_);
    double total = -1;
    {
      std::ifstream in(base + "-01");
      for (std::string line; std::getline(in, line);)
        if (line.rfind("totals:", 0) == 0) total = std::atof(line.c_str() + 7);
    }
    if (total < 0) {
      std::fprintf(stderr, "bench_screens: no callgrind dump at %s-01\n", base.c_str());
      std::exit(1);
    }
    // The heaviest frame of each screen keeps its profile, for callgrind_annotate.
    const std::vector<double>& seen = series_[current_.empty() ? std::string("(between)") : current_].instructions;
    // So does its hundredth, a steady frame: what the screen costs when nothing opens.
    bool heaviest = seen.empty() || total > Longest(seen), hundredth = seen.size() == 99;
    // And the first few frames over the budget, named by the App's frame (frames.tsv says which).
    long over = 0;
    for (double x : seen) over += x > kFrameBudget;
    bool over_budget = total > kFrameBudget && over < kOverBudgetProfiles;
    if (heaviest || hundredth || over_budget) {
      std::error_code ec;
      fs::create_directories(kProfiles, ec);
      std::string keep = std::string(kProfiles) + "/" + Slug(current_);
      if (hundredth) fs::copy_file(base + "-01", keep + ".frame100.callgrind", fs::copy_options::overwrite_existing, ec);
      if (over_budget)
        fs::copy_file(base + "-01", keep + ".app-frame-" + std::to_string(app_->frameCount()) + ".callgrind",
                      fs::copy_options::overwrite_existing, ec);
      if (heaviest) fs::rename(base + "-01", keep + ".callgrind", ec);
    }
    for (const auto& e : fs::directory_iterator(o_.cg_dir))
      if (e.path().filename().string().rfind("cg." + std::to_string(dumps_) + "-", 0) == 0) fs::remove(e.path());
    return total;
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  void Press(KeyCode key, int frames_after) {
    input_->Press(key);
    Frames(frames_after);
  }

  void Compare(const std::string& phase) {
    if (!ours_.renderer->CopyFrame(a_) || !peer_.renderer->CopyFrame(b_)) {
      ++mismatches_;
      return;
    }
    ++compared_;
    if (a_.size() == b_.size() && std::memcmp(a_.data(), b_.data(), a_.size()) == 0) return;
    long differing = 0;
    int worst = 0, x0 = 1920, y0 = 1080, x1 = -1, y1 = -1;
    for (size_t i = 0; i + 3 < std::min(a_.size(), b_.size()); i += 4) {
      if (std::memcmp(&a_[i], &b_[i], 4) == 0) continue;
      ++differing;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{a_[i + c]} - int{b_[i + c]}));
      int x = static_cast<int>(i / 4 % 1920), y = static_cast<int>(i / 4 / 1920);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    if (mismatches_++ < 3) {
      std::string at = "bench-screens-mismatch-" + std::to_string(mismatches_);
      auto save = [](Renderer& renderer, const std::string& file) {
        if (Status saved = renderer.Screenshot(file); !saved)
          std::fprintf(stderr, "bench_screens: %s not written: %s\n", file.c_str(), saved.error().c_str());
      };
      save(*ours_.renderer, at + "-ours.png");
      save(*peer_.renderer, at + "-peer.png");
      std::fprintf(stderr,
                   "bench_screens: frame %lld (%s) differs from the peer in %ld pixels (x %d..%d, y %d..%d from the top, "
                   "largest channel difference %d): %s-{ours,peer}.png\n",
                   app_->frameCount(), phase.c_str(), differing, x0, x1, y0, y1, worst, at.c_str());
    }
  }

  static constexpr const char* kProfiles = "bench-screens-profiles";
  // A 60 Hz frame on a TV box's in-order 1.5 GHz core.
  static constexpr double kFrameBudget = 25e6;
  static constexpr long kOverBudgetProfiles = 6;

  static std::string Slug(const std::string& name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
    return out.empty() ? "between" : out;
  }

  // One renderer's table, when the peer runs in a process of its own.
  void ReportAlone() const {
    std::printf("\n%s, 1920x1080, %s: %s, %s; times in ms\n\n", o_.gl ? "OpenGL window" : "headless software",
                o_.as_peer ? "peer (a process of its own)" : "ours",
                ours_.renderer->drawPath() == Renderer::DrawPath::Direct ? "direct draws" : "prepared copies",
                ours_.renderer->redraw() == Renderer::Redraw::Changed ? "redrawing what changed" : "every frame whole");
    std::printf("| screen | frames | update p50 / p99 / max | render p50 / p99 / max | frame p50 / p99 / max |\n");
    std::printf("|---|---:|---|---|---|\n");
    for (const auto& name : order_) {
      const Series& s = series_.at(name);
      std::vector<double> frame(s.update.size());
      for (size_t i = 0; i < s.update.size(); ++i) frame[i] = s.update[i] + s.render[i];
      std::printf("| %s | %zu | %.2f / %.2f / %.1f | %.2f / %.2f / %.1f | %.2f / %.2f / %.1f |\n", name.c_str(),
                  s.update.size(), Percentile(s.update, 0.5), Percentile(s.update, 0.99), Longest(s.update),
                  Percentile(s.render, 0.5), Percentile(s.render, 0.99), Longest(s.render), Percentile(frame, 0.5),
                  Percentile(frame, 0.99), Longest(frame));
    }
  }

  void ReportInstructions() const {
    std::printf("\n%s, 1920x1080, instructions of the main thread per frame (update and render), millions\n\n",
                o_.gl ? "OpenGL windows" : "headless software");
    std::printf("| screen | frames | mean | heaviest frame | frames over %.0f M |\n|---|---:|---:|---:|---:|\n",
                kFrameBudget / 1e6);
    // Every frame's count, for finding which frames of a screen are heavy and when they came.
    std::ofstream list(std::string(kProfiles) + "/frames.tsv");
    list << "screen\tapp frame\tinstructions\n";
    for (const auto& name : order_) {
      const Series& s = series_.at(name);
      const std::vector<double>& v = s.instructions;
      double sum = 0;
      long over = 0;
      for (size_t i = 0; i < v.size(); ++i) {
        sum += v[i];
        over += v[i] > kFrameBudget;
        list << name << "\t" << (i < s.frame_numbers.size() ? s.frame_numbers[i] : -1) << "\t" << v[i] << "\n";
      }
      std::printf("| %s | %zu | %.2f | %.2f | %ld |\n", name.c_str(), v.size(), v.empty() ? 0 : sum / v.size() / 1e6,
                  Longest(v) / 1e6, over);
    }
    std::printf("\nthe heaviest frame of each screen: %s/*.callgrind (callgrind_annotate FILE); every frame: %s/frames.tsv\n",
                kProfiles, kProfiles);
  }

  void Report() const {
    if (!peer_.renderer) {
      ReportAlone();
      return;
    }
    std::printf("\n%s, 1920x1080, ours: %s, %s; times in ms; peer: every graphic drawn directly, every frame whole\n\n",
                o_.gl ? "OpenGL windows" : "headless software",
                ours_.renderer->drawPath() == Renderer::DrawPath::Direct ? "direct draws" : "prepared copies",
                ours_.renderer->redraw() == Renderer::Redraw::Changed ? "redrawing what changed" : "every frame whole");
    std::printf("| screen | frames | update p50 / p99 / max | render p50 / p99 / max | frame p50 / p99 / max | peer render p50 / p99 / max | peer frame p99 |\n");
    std::printf("|---|---:|---|---|---|---|---:|\n");
    for (const auto& name : order_) {
      const Series& s = series_.at(name);
      std::vector<double> frame(s.update.size()), peer_frame(s.update.size());
      for (size_t i = 0; i < s.update.size(); ++i) {
        frame[i] = s.update[i] + s.render[i];
        peer_frame[i] = s.update[i] + (i < s.peer.size() ? s.peer[i] : 0);
      }
      std::printf("| %s | %zu | %.2f / %.2f / %.1f | %.2f / %.2f / %.1f | %.2f / %.2f / %.1f | %.2f / %.2f / %.1f | %.2f |\n",
                  name.c_str(), s.update.size(), Percentile(s.update, 0.5), Percentile(s.update, 0.99),
                  Longest(s.update), Percentile(s.render, 0.5), Percentile(s.render, 0.99), Longest(s.render),
                  Percentile(frame, 0.5), Percentile(frame, 0.99), Longest(frame), Percentile(s.peer, 0.5),
                  Percentile(s.peer, 0.99), Longest(s.peer), Percentile(peer_frame, 0.99));
    }
    std::printf("\nframes compared with the peer: %ld, differing: %ld\n", compared_, mismatches_);
  }

  Options o_;
  std::string log_path_;
  App* app_ = nullptr;
  std::shared_ptr<ScriptedInput> input_;
  Screen ours_, peer_;
  std::map<std::string, Series> series_;
  std::vector<std::string> order_;
  std::string current_, last_;
  std::vector<std::uint8_t> a_, b_;
  long compared_ = 0, mismatches_ = 0;
  long dumps_ = 0;
};

// Peak RSS of a run without the peer, measured in a child process of its own.
void ReportSoloRss(const Options& o) {
  std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "' --solo --content '" + o.content + "'" +
                    (o.gl ? " --gl" : "") + (o.before ? " --before" : "") + (o.direct ? " --direct" : "") + " --frames-scale " + std::to_string(o.scale) + " --day " + std::to_string(o.day) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return;
  char line[256];
  long reading = -1, all = -1;
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "peak_rss_kib reading=%ld all=%ld", &reading, &all) == 2) break;
  pclose(p);
  if (reading < 0) {
    std::printf("peak RSS: the run without the peer failed\n");
    return;
  }
  std::printf("peak RSS without the peer: %.1f MiB through the reading screen, %.1f MiB over the whole run\n",
              reading / 1024.0, all / 1024.0);
}

// Runs this bench again under callgrind, collecting nothing until a frame begins; dumps go to a
// folder of their own that is removed afterwards.
int RunUnderCallgrind(int argc, char** argv) {
  char dir_template[] = "/tmp/bench-screens-cg-XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("bench_screens: mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--collect-atstart=no", "--dump-instr=no",
                                   "--dump-line=no", "--separate-threads=yes", "--callgrind-out-file=" + dir + "/cg",
                                   fs::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back("--cg-dir");
  args.push_back(dir);
  std::string cmd;
  for (const auto& a : args) cmd += "'" + a + "' ";
  cmd += "2>" + dir + "/valgrind.log";
  int rc = std::system(cmd.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "bench_screens: the run under callgrind failed (%d); see %s/valgrind.log\n", rc, dir.c_str());
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--content" && i + 1 < argc) o.content = argv[++i];
    else if (a == "--gl") o.gl = true;
    else if (a == "--solo") o.solo = true;
    else if (a == "--before") o.before = true;
    else if (a == "--direct") o.direct = true;
    else if (a == "--frames-scale" && i + 1 < argc) o.scale = std::atof(argv[++i]);
    else if (a == "--instructions") o.instructions = true;
    else if (a == "--peer-in-process") o.peer_in_process = true, o.peer_set = true;
    else if (a == "--as-peer") o.as_peer = true;
    else if (a == "--day" && i + 1 < argc) o.day = std::atoi(argv[++i]);
    else if (a == "--cg-dir" && i + 1 < argc) o.cg_dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_screens --content DIR [--gl] [--before] [--direct] [--solo] [--frames-scale F] [--instructions] [--day N] [--peer-in-process]\n");
      return 2;
    }
  }
  if (o.content.empty() || !fs::is_regular_file(fs::path(o.content) / "catalog.json")) {
    std::fprintf(stderr, "bench_screens: --content must name a tavi-content build (with catalog.json)\n");
    return 2;
  }
  if (o.gl && !o.peer_set) o.peer_in_process = false;
  if (o.as_peer) o.peer_in_process = false;
  if (o.instructions && !RUNNING_ON_VALGRIND) return RunUnderCallgrind(argc, argv);
  if (o.instructions) {
    if (o.cg_dir.empty()) {
      std::fprintf(stderr, "bench_screens: --instructions under valgrind needs --cg-dir\n");
      return 2;
    }
    o.solo = true;  // only ours is counted
  }
  if (!o.gl) setenv("SDL_VIDEODRIVER", "dummy", 0);
  // Pictures are filtered as the program's display has them.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  int rc = Bench(o).Run();
  if (rc == 0 && !o.solo && !o.instructions && !o.as_peer && !o.peer_in_process) {
    std::fflush(stdout);
    std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "'";
    for (int i = 1; i < argc; ++i) cmd += std::string(" '") + argv[i] + "'";
    rc = std::system((cmd + " --as-peer").c_str()) == 0 ? 0 : 1;
  }
  if (!o.solo && !o.instructions && !o.as_peer && rc != 1) ReportSoloRss(o);
  return rc;
}
