#pragma once
// Shared pieces of the presentation tests: a headless App with a renderer, nodes placed in
// screen pixels, and colour comparison with a tolerance for blending and scaling.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/Image.h"
#include "platform/Renderer.h"
#include "platform/Resources.h"
#include "kit/Headless.h"

namespace platform::testing {

using test_kit::UseHeadlessEnvironment;

inline bool Near(Color a, Color b, float tolerance = 0.04f) {
  return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance &&
         std::fabs(a.b - b.b) <= tolerance;
}

inline std::string Show(Color c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessEnvironment();
    auto r = Renderer::CreateHeadless();
    ASSERT_TRUE(r) << r.error();
    renderer = std::move(r.value());
    canvas = app.sceneRoot()->AddChild("Canvas");
    canvas->rect().anchorMin = {0, 0};
    canvas->rect().anchorMax = {1, 1};
    canvas->rect().sizeDelta = {0, 0};
    canvas->AddComponent<Canvas>();
  }
  void TearDown() override { renderer.reset(); }

 public:

  // A node whose pivot (its centre) sits at screen point `centre`.
  Node* Place(Node* parent, const std::string& name, Vec2 centre, Vec2 size) {
    Node* n = parent->AddChild(name);
    n->rect().anchorMin = n->rect().anchorMax = {0, 0};
    n->rect().sizeDelta = size;
    n->rect().anchoredPosition = centre;
    if (parent != canvas) {
      // Below another node: positions are still given on screen.
      Vec2 local = parent->InverseTransformPoint(centre);
      n->SetLocalPosition({local.x, local.y, 0});
    }
    return n;
  }
  Image* Solid(Node* parent, const std::string& name, Vec2 centre, Vec2 size, Color color) {
    auto* img = Place(parent, name, centre, size)->AddComponent<Image>();
    img->color = color;
    return img;
  }
  Color At(int x, int y) {
    app.Step(1.0 / 60);
    renderer->Render(app);
    return renderer->ReadPixel(x, y);
  }

  App app;
  std::unique_ptr<Renderer> renderer;
  Node* canvas = nullptr;
};

}  // namespace platform::testing
