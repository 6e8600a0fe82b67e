// Frame cost of a screen of 200 nodes (100 sprite images, 100 text labels) at 1920x1080,
// headless: the update part (App::Step without drawing) and the render part, per frame, and the
// share of a TV frame (16.7 ms) they take. Each screen is run twice in one process: with the
// renderer's prepared copies (what ships) and with every draw direct (the peer), and the two
// frames are compared pixel by pixel.
//
// Then 50 outlined images against 50 plain ones (the peer), on the software renderer's two
// paths and, when there is a display (DISPLAY set), on the GPU renderer of a window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <string>

#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/Display.h"
#include "platform/Image.h"
#include "platform/Material.h"
#include "platform/Renderer.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/Tween.h"
#include "utilities/Sprites_Stroke.h"

namespace {

using namespace platform;

// Spins its node a little every frame, so the transforms change as they do on a live screen.
class Spinner : public ComponentOf<Spinner> {
 protected:
  void Update() override { node()->SetLocalRotation(node()->localRotation() + 0.5f); }
};

void BuildScreen(App& app, const std::shared_ptr<Sprite>& sprite, bool spin) {
  Node* canvas = app.sceneRoot()->AddChild("Canvas");
  canvas->rect().anchorMin = {0, 0};
  canvas->rect().anchorMax = {1, 1};
  canvas->rect().sizeDelta = {0, 0};
  canvas->AddComponent<Canvas>();
  for (int i = 0; i < 100; ++i) {
    float x = 150 + (i % 10) * 180.0f, y = 100 + (i / 10) * 95.0f;
    Node* card = canvas->AddChild("Card" + std::to_string(i));
    card->rect().anchorMin = card->rect().anchorMax = {0, 0};
    card->rect().anchoredPosition = {x, y};
    card->rect().sizeDelta = {160, 80};
    auto* img = card->AddComponent<Image>();
    img->sprite = sprite;
    img->color = {1, 0.8f, 0.6f, 1};
    if (spin && i % 4 == 0) card->AddComponent<Spinner>();
    Node* label = card->AddChild("Label");
    label->rect().anchorMin = {0, 0};
    label->rect().anchorMax = {1, 1};
    label->rect().sizeDelta = {0, 0};
    auto* text = label->AddComponent<Text>();
    text->text = "单词 word " + std::to_string(i);
    text->fontSize = 24;
  }
}

constexpr double kBudgetMs = 1000.0 / 60;

// Scaling filter of the textures made from now on: nearest (SDL's default) or linear, which the
// program's display chooses (SDL reads the hint from the environment when no one set it).
void UseFilter(bool linear) { setenv("SDL_RENDER_SCALE_QUALITY", linear ? "1" : "0", 1); }

// Arg 0: 0 all cards still, 1 a quarter rotate every frame. Arg 1: 1 prepared copies, 0 direct.
// Arg 2: 0 nearest, 1 linear filter.
void BM_Frame200Nodes(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  UseFilter(state.range(2) != 0);
  auto renderer = Renderer::CreateHeadless();
  if (!renderer) {
    state.SkipWithError(renderer.error().c_str());
    return;
  }
  renderer.value()->SetDrawPath(state.range(1) != 0 ? Renderer::DrawPath::PreparedCopies
                                                     : Renderer::DrawPath::Direct);
  App app;
  auto sprite = Resources::LoadSprite("sprites/marker");
  BuildScreen(app, sprite ? sprite.value() : nullptr, state.range(0) != 0);
  // Text textures and prepared copies made once, as on a settled screen.
  for (int i = 0; i < 2; ++i) {
    app.Step(1.0 / 60);
    renderer.value()->Render(app);
  }
  double update_ms = 0, render_ms = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    app.Step(1.0 / 60);
    auto t1 = Clock::now();
    renderer.value()->Render(app);
    auto t2 = Clock::now();
    update_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    render_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["update_ms"] = update_ms / n;
  state.counters["render_ms"] = render_ms / n;
  state.counters["frame_ms"] = (update_ms + render_ms) / n;
  state.counters["of_budget"] = (update_ms + render_ms) / n / kBudgetMs;
}
BENCHMARK(BM_Frame200Nodes)
    ->ArgNames({"spin", "prepared", "linear"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// 50 images of a star cut from the shapes atlas, outlined (arg 0 = 1) in five colours, or plain.
// Both show the star at its own 128 pixels: an outlined image is 144x144, the padded sprite's
// size, a plain one 128x128. Arg 1: 0 software renderer with prepared copies, 1 software renderer with
// every draw direct, 2 the GPU renderer of a window.
void BM_Frame50Images(benchmark::State& state) {
  bool outlined = state.range(0) != 0;
  int path = static_cast<int>(state.range(1));
  std::unique_ptr<Display> display;
  std::unique_ptr<Renderer> headless;
  Renderer* renderer = nullptr;
  if (path == 2) {
    if (!std::getenv("DISPLAY")) {
      state.SkipWithError("no DISPLAY for the GPU renderer");
      return;
    }
    unsetenv("SDL_VIDEODRIVER");
    setenv("vblank_mode", "0", 1);  // Mesa: swap without waiting for the display
    auto d = Display::Open(DisplayMode::Window, "bench_frame");
    if (!d) {
      state.SkipWithError(d.error().c_str());
      return;
    }
    display = std::move(d.value());
    renderer = &display->renderer();
    if (renderer->drawPath() != Renderer::DrawPath::Direct) {
      state.SkipWithError("the window has no GPU renderer");
      return;
    }
  } else {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    auto r = Renderer::CreateHeadless();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    headless = std::move(r.value());
    renderer = headless.get();
    renderer->SetDrawPath(path == 0 ? Renderer::DrawPath::PreparedCopies : Renderer::DrawPath::Direct);
  }
  auto shapes = Resources::LoadSprite("sprites/shapes");
  if (!shapes) {
    state.SkipWithError(shapes.error().c_str());
    return;
  }
  auto star = Sprite::Create(shapes.value()->texture(), {0, 0, 128, 128}, {0.5f, 0.5f}, 100, "star");
  auto outline = std::make_shared<Material>(Material::kOutlineShader, "outline");
  const Color colours[] = {{1, 1, 1, 1}, {1, 1, 0, 1}, {0.3f, 1, 0.4f, 1}, {0.2f, 0.9f, 1, 1}, {1, 0.3f, 0.3f, 1}};
  {
    App app;
    Node* canvas = app.sceneRoot()->AddChild("Canvas");
    canvas->rect().anchorMin = {0, 0};
    canvas->rect().anchorMax = {1, 1};
    canvas->rect().sizeDelta = {0, 0};
    canvas->AddComponent<Canvas>();
    for (int i = 0; i < 50; ++i) {
      Node* n = canvas->AddChild("Star" + std::to_string(i));
      n->rect().anchorMin = n->rect().anchorMax = {0, 0};
      n->rect().anchoredPosition = {120 + (i % 10) * 185.0f, 150 + (i / 10) * 190.0f};
      n->rect().sizeDelta = outlined ? Vec2{144, 144} : Vec2{128, 128};
      n->AddComponent<Image>()->sprite = star;
      if (outlined) {
        auto* s = n->AddComponent<CommonShaders_1_0::Sprites_Stroke>();
        s->_mat = outline;
        s->_strokeColor = colours[i % 5];
        s->_strokeWidth = 4;
      }
    }
    for (int i = 0; i < 3; ++i) {
      app.Step(1.0 / 60);
      renderer->Render(app);
    }
    double frame_ms = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
      auto t0 = Clock::now();
      app.Step(1.0 / 60);
      renderer->Render(app);
      frame_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    state.counters["frame_ms"] = frame_ms / static_cast<double>(state.iterations());
    state.counters["stroked_images"] = static_cast<double>(renderer->materialEffects().count());
  }
}
BENCHMARK(BM_Frame50Images)
    ->ArgNames({"outlined", "path"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The same frames through both paths, compared pixel by pixel: how many screen pixels differ at
// all, and the largest difference of one channel.
void ComparePaths(bool spin, bool linear) {
  UseFilter(linear);
  std::unique_ptr<Renderer> r[2];
  App apps[2];
  auto sprite = Resources::LoadSprite("sprites/marker");
  for (int k = 0; k < 2; ++k) {
    auto made = Renderer::CreateHeadless();
    if (!made) return;
    r[k] = std::move(made.value());
    r[k]->SetDrawPath(k == 0 ? Renderer::DrawPath::PreparedCopies : Renderer::DrawPath::Direct);
    BuildScreen(apps[k], sprite ? sprite.value() : nullptr, spin);
    for (int i = 0; i < 3; ++i) {
      apps[k].Step(1.0 / 60);
      r[k]->Render(apps[k]);
    }
  }
  long differing = 0;
  float worst = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      Color a = r[0]->ReadPixel(x, y), b = r[1]->ReadPixel(x, y);
      float d = std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
      if (d > 0) ++differing;
      worst = std::max(worst, d);
    }
  std::printf("spin=%d linear=%d: prepared vs direct: %ld of %d pixels differ, largest channel difference %d/255\n",
              spin, linear, differing, 1920 * 1080, static_cast<int>(std::lround(worst * 255)));
}

// The peer's frame time over ours, from the runs above.
class PeerReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("frame_ms");
      if (it != run.counters.end()) frames_[run.benchmark_name()] = it->second;
      cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (int spin = 0; spin < 2; ++spin)
      for (int linear = 0; linear < 2; ++linear) {
      std::string base = "BM_Frame200Nodes/spin:" + std::to_string(spin) + "/prepared:";
      std::string tail = "/linear:" + std::to_string(linear) + "/min_time:2.000";
      auto ours = frames_.find(base + "1" + tail), peer = frames_.find(base + "0" + tail);
      if (ours == frames_.end() || peer == frames_.end()) continue;
      std::printf("spin=%d linear=%d: frame %.2f ms prepared (%.2f of the %.1f ms budget), %.2f ms direct (%.2f): direct/prepared = %.1fx\n",
                  spin, linear, ours->second, ours->second / kBudgetMs, kBudgetMs, peer->second, peer->second / kBudgetMs,
                  peer->second / ours->second);
    }
    const char* paths[] = {"software, prepared copies", "software, direct", "GPU"};
    for (int path = 0; path < 3; ++path) {
      std::string tail = "/path:" + std::to_string(path) + "/min_time:2.000";
      auto plain = frames_.find("BM_Frame50Images/outlined:0" + tail);
      auto outlined = frames_.find("BM_Frame50Images/outlined:1" + tail);
      if (plain == frames_.end() || outlined == frames_.end()) continue;
      // On a GPU the wall time includes waiting for the present; the CPU time is the drawing.
      double cpu_outlined = cpu_[outlined->first], cpu_plain = cpu_[plain->first];
      std::printf("50 images, %s: frame %.2f ms outlined, %.2f ms plain: outlined/plain = %.2fx "
                  "(CPU %.2f ms against %.2f ms: %.2fx)\n",
                  paths[path], outlined->second, plain->second, outlined->second / plain->second, cpu_outlined,
                  cpu_plain, cpu_outlined / cpu_plain);
    }
  }

 private:
  std::map<std::string, double> frames_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (bool spin : {false, true})
    for (bool linear : {false, true}) ComparePaths(spin, linear);
  return 0;
}

