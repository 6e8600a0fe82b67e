/*
 * Recorders given the same vector each append "tag.hook" as their hooks run, so comparing one list
 * checks order across components and nodes.
 */
#pragma once
// Shared fixtures for the core tests: a component that writes its hooks into one event vector.

#include <string>
#include <vector>

#include "platform/App.h"
#include "platform/Node.h"

namespace platform::testing {

using Events = std::vector<std::string>;

class Recorder : public ComponentOf<Recorder> {
 public:
  Recorder() = default;
  Recorder(Events* events, std::string tag) : events_(events), tag_(std::move(tag)) {}
  std::string TypeName() const override { return "Recorder"; }
  void Say(const std::string& what) { if (events_) events_->push_back(tag_ + "." + what); }

  // Not owned: the vector must outlive every hook, OnDestroy included, so declare it before the
  // App. Null records nothing.
  Events* events_ = nullptr;
  std::string tag_;
  std::function<void(Recorder&)> on_update;

 protected:
  void Awake() override { Say("Awake"); }
  void OnEnable() override { Say("OnEnable"); }
  void Start() override { Say("Start"); }
  void Update() override {
    Say("Update");
    // Runs after the Update entry is pushed, so anything the callback records comes later in the
    // list.
    if (on_update) on_update(*this);
  }
  void LateUpdate() override { Say("LateUpdate"); }
  void OnDisable() override { Say("OnDisable"); }
  void OnDestroy() override { Say("OnDestroy"); }
  void OnApplicationQuit() override { Say("OnApplicationQuit"); }
};

}  // namespace platform::testing
