#pragma once
// Shared fixture of the navigation tests: a headless App with scripted input, a service node
// carrying the input hub, its event system and the popup stack behind a small registry host,
// a full-screen overlay canvas, and helpers to place items in screen pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "frame/OrrGlobal3.h"
#include "kit/RegistryHost.h"
#include "navigation/CursorNaviBase.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/PopupManager.h"
#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/EventSystem.h"
#include "platform/Input.h"
#include "platform/InputModule.h"

namespace navtest {

using namespace platform;
using namespace OTTUtils_1_0;

using TestHost = test_kit::RegistryHost;

// A navigator that records what the hub tells it.
class RecordingNavi : public ComponentOf<RecordingNavi, CursorNaviBase> {
 public:
  std::string tag;
  std::vector<std::string>* events = nullptr;
  int attaches = 0;
  std::string TypeName() const override { return "RecordingNavi"; }
  std::string NaviName() const override { return tag; }
  void OnAttach(MultiInputHelper* mih) override {
    ++attaches;
    CursorNaviBase::OnAttach(mih);
  }
  void SetActive(bool is_active) override {
    CursorNaviBase::SetActive(is_active);
    if (events) events->push_back(tag + (is_active ? "+" : "-"));
  }
};

class NavFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    input = std::make_shared<ScriptedInput>();
    app.AddInputDevice(input);
    // The services are built detached and put in place whole, as the loader does.
    auto services = Node::Create("Services");
    services->AddComponent<OrrGlobal3>();
    Node* host_node = services->AddChild("Host");
    host = host_node->AddComponent<TestHost>();
    Node* hub_node = services->AddChild("Hub");
    event_system = hub_node->AddComponent<EventSystem>();
    module = hub_node->AddComponent<InputModule>();
    mih = hub_node->AddComponent<MultiInputHelper>();
    mih->_event_system = event_system;
    mih->_base_input_module = module;
    Node* ui = services->AddChild("UI");
    ui->rect().anchorMin = {0, 0};
    ui->rect().anchorMax = {1, 1};
    ui->rect().sizeDelta = {0, 0};
    ui->AddComponent<Canvas>()->sortingOrder = 100;
    if (with_cursor) {
      cursor = ui->AddChild("Cursor");
      cursor->rect().anchorMin = cursor->rect().anchorMax = {0, 0};
      mih->_cursor = cursor;
    }
    pm = services->AddChild("Popups")->AddComponent<PopupManager>();
    host->mih = mih;
    host->pm = pm;
    host->cursor = cursor;
    app.sceneRoot()->AdoptChild(std::move(services));

    canvas = app.sceneRoot()->AddChild("Canvas");
    canvas->rect().anchorMin = {0, 0};
    canvas->rect().anchorMax = {1, 1};
    canvas->rect().sizeDelta = {0, 0};
    canvas->AddComponent<Canvas>();
    app.Step(dt);
  }

  // A node whose centre sits at screen point `at`.
  Node* Place(Node* parent, const std::string& name, Vec2 at, Vec2 size = {120, 80}) {
    Node* n = parent->AddChild(name);
    n->rect().anchorMin = n->rect().anchorMax = {0, 0};
    n->rect().sizeDelta = size;
    Vec2 local = parent == canvas ? at : parent->InverseTransformPoint(at);
    if (parent == canvas) n->rect().anchoredPosition = at;
    else n->SetLocalPosition({local.x, local.y, 0});
    names[n] = name;
    return n;
  }

  // Presses each key and lets it go: two frames a key.
  void Keys(const std::vector<KeyCode>& keys) {
    for (KeyCode k : keys) {
      input->Press(k);
      app.StepFrames(2, dt);
    }
  }

  // The named item nearest to the emulated pointer.
  std::string Focused(const std::vector<Node*>& items) const {
    Vec2 p = mih->GetPos();
    std::string best = "?";
    float best_d = 1e9f;
    for (Node* n : items) {
      float d = (MultiInputHelper::GetScreenPos(n).xy() - p).Length();
      if (d < best_d) best_d = d, best = n->name();
    }
    return best_d < 1 ? best : "(none at " + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  }

  bool with_cursor = true;
  static constexpr double dt = 1.0 / 60;
  App app;
  std::shared_ptr<ScriptedInput> input;
  TestHost* host = nullptr;
  EventSystem* event_system = nullptr;
  InputModule* module = nullptr;
  MultiInputHelper* mih = nullptr;
  PopupManager* pm = nullptr;
  Node* cursor = nullptr;
  Node* canvas = nullptr;
  std::map<Node*, std::string> names;
};

}  // namespace navtest
