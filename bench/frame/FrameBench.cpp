// Frame cost of a screen of 200 nodes (100 sprite images, 100 text labels) at 1920x1080,
// headless: the update part (App::Step without drawing) and the render part, per frame.
// A TV frame has 16.7 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/Image.h"
#include "platform/Renderer.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/Tween.h"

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

void BM_Frame200Nodes(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  auto renderer = Renderer::CreateHeadless();
  if (!renderer) {
    state.SkipWithError(renderer.error().c_str());
    return;
  }
  App app;
  auto sprite = Resources::LoadSprite("sprites/marker");
  BuildScreen(app, sprite ? sprite.value() : nullptr, state.range(0) != 0);
  app.Step(1.0 / 60);
  renderer.value()->Render(app);  // text textures made once, as on a settled screen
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
}
// Arg 1: a quarter of the cards rotate every frame; 0: all still.
BENCHMARK(BM_Frame200Nodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
