/*
 * Runs coroutine routines on a component frame by frame and checks in which frame each part ran,
 * how nested routines end, and what stops them. A test starts routines with StartRoutine, which
 * runs them at once up to their first wait, and then drives the rest with App::Step. Runner's
 * routines append to an Events list owned by the test, which is compared with the expected trace.
 * That list is declared before the App, so it outlives the component that writes to it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CoreTestSupport.h"
#include "platform/Log.h"

namespace platform {
namespace {

using testing::Events;

// Each routine writes "name@frame" as it passes its steps.
class Runner : public ComponentOf<Runner> {
 public:
  // Keeps only a pointer to the list; the test owns it.
  explicit Runner(Events* ev) : ev_(ev) {}
  std::string TypeName() const override { return "Runner"; }
  // The frame number comes from App::Current(), so an App must exist whenever a routine runs.
  void Mark(const std::string& what) {
    ev_->push_back(what + "@" + std::to_string(App::Current()->frameCount()));
  }

  Routine Seconds() {
    Mark("sec.begin");
    co_await WaitSeconds(0.2);
    Mark("sec.after0.2");
    co_await WaitSeconds(0.05);
    Mark("sec.end");
  }
  Routine Frames() {
    Mark("frames.begin");
    co_await WaitFrames(1);
    Mark("frames.next");
    co_await WaitFrames(2);
    Mark("frames.end");
  }
  // Takes a pointer so that the condition sees the test's later change to the flag. The flag must
  // outlive the wait.
  Routine Until(const bool* flag) {
    co_await WaitUntil([flag] { return *flag; });
    Mark("until.end");
  }
  Routine Child() {
    Mark("child.begin");
    co_await WaitFrames(2);
    Mark("child.end");
  }
  Routine Parent() {
    Mark("parent.begin");
    co_await Child();
    Mark("parent.end");
  }
  // Has no end of its own, so if its ticks cease, something else stopped it.
  Routine Forever() {
    for (;;) {
      Mark("tick");
      co_await WaitFrames(1);
    }
  }
  // The wait before the throw moves the failure out of StartRoutine and into a later Step.
  Routine Throws() {
    co_await WaitFrames(1);
    throw std::runtime_error("boom");
  }
  Routine Steps(int n) {
    for (int i = 0; i < n; ++i) {
      Mark("step");
      co_await WaitFrames(1);
    }
  }
  // Both parameters are taken by value, so they live in the coroutine's own frame. A reference to
  // a temporary argument would dangle once the routine is suspended.
  Routine Awaits(Routine child, std::string tag) {
    co_await std::move(child);
    Mark(tag + ".after");
  }
  // After the call `this` is gone, so nothing here may touch a member. The co_return is what makes
  // this function a coroutine.
  Routine DestroysItsComponent() {
    App::Current()->DestroyImmediate(this);
    co_return;
  }
  // A child's exception is rethrown at the co_await, so an ordinary try block around it catches
  // it.
  Routine Catches() {
    try {
      co_await Throws();
    } catch (const std::exception& e) {
      Mark(std::string("caught ") + e.what());
    }
  }

 private:
  Events* ev_;
};

TEST(RoutineTest, WaitsResumeOnTheRightFrame) {
  Events ev;
  App app;
  auto* r = app.sceneRoot()->AddChild("n")->AddComponent<Runner>(&ev);
  bool flag = false;
  // One step first, so the waits are measured from 0.1 s and frame 1 and not from zero.
  app.Step(0.1);  // frame 1
  r->StartRoutine(r->Seconds());
  r->StartRoutine(r->Frames());
  r->StartRoutine(r->Until(&flag));
  for (int i = 0; i < 4; ++i) app.Step(0.1);  // frames 2..5 at 0.2 .. 0.5 s
  // Set between frames 5 and 6, so the condition is first seen true in the step to frame 6.
  flag = true;
  app.Step(0.1);  // frame 6
  Events expected = {"sec.begin@1", "frames.begin@1",
                     "frames.next@2",
                     "sec.after0.2@3",  // 0.1 + 0.2 = 0.3 s, reached at frame 3
                     "sec.end@4",       // 0.3 + 0.05 = 0.35 s, reached at frame 4 (0.4 s)
                     "frames.end@4",
                     "until.end@6"};
  EXPECT_EQ(ev, expected);
  EXPECT_EQ(r->RunningRoutineCount(), 0u);
}

TEST(RoutineTest, NestedRoutineResumesItsParentWhenItEnds) {
  Events ev;
  App app;
  auto* r = app.sceneRoot()->AddChild("n")->AddComponent<Runner>(&ev);
  app.Step(0.1);
  r->StartRoutine(r->Parent());
  for (int i = 0; i < 4; ++i) app.Step(0.1);
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0], "parent.begin@1");
  EXPECT_EQ(ev[1], "child.begin@1");
  // The child starts in its parent's frame, 1, and waits 2 frames, which gives 3.
  EXPECT_EQ(ev[2], "child.end@3");
  // Compares only the name, its first 10 characters, and leaves open in which frame the parent
  // resumes.
  EXPECT_EQ(ev[3].substr(0, 10), "parent.end");
}

TEST(RoutineTest, HidingOrDestroyingTheNodeStopsRoutines) {
  struct Case {
    const char* name;
    std::function<void(App&, Node*)> stop;
  };
  const Case cases[] = {
      {"hide", [](App&, Node* n) { n->SetActive(false); }},
      {"hide parent", [](App&, Node* n) { n->parent()->SetActive(false); }},
      {"destroy", [](App& app, Node* n) { app.Destroy(n); }},
      {"destroy now", [](App& app, Node* n) { app.DestroyImmediate(n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    App app;
    Node* parent = app.sceneRoot()->AddChild("p");
    Node* n = parent->AddChild("n");
    auto* r = n->AddComponent<Runner>(&ev);
    // Two of the cases destroy the component, after which the raw pointer `r` may not be used. The
    // Ref tells whether it still exists.
    Ref<Runner> ref(r);
    r->StartRoutine(r->Forever());
    app.Step(0.1);
    app.Step(0.1);
    c.stop(app, n);
    // Counted before any further step, so even one tick in the next frame would fail the test.
    size_t ticks = ev.size();
    for (int i = 0; i < 3; ++i) app.Step(0.1);
    EXPECT_EQ(ev.size(), ticks);
    // Only the hiding cases may go on to use the nodes. Both are shown again because one case
    // hides the node and the other its parent.
    if (ref) {
      EXPECT_EQ(ref->RunningRoutineCount(), 0u);
      // Showing again does not bring the stopped routine back.
      n->SetActive(true);
      parent->SetActive(true);
      app.Step(0.1);
      EXPECT_EQ(ev.size(), ticks);
    }
  }
}

TEST(RoutineTest, StopRoutineAndAFailingRoutineEndOnlyThemselves) {
  Events ev;
  App app;
  auto* r = app.sceneRoot()->AddChild("n")->AddComponent<Runner>(&ev);
  auto forever = r->StartRoutine(r->Forever());
  r->StartRoutine(r->Frames());
  {
    ScopedLogCapture log;
    r->StartRoutine(r->Throws());
    app.Step(0.1);
    EXPECT_TRUE(log.Contains("routine of Runner failed: boom"));
  }
  // By now Forever has ticked twice, at frame 0 on starting and at frame 1. Frames goes on: it
  // waits 1 frame and then 2, ending at frame 3.
  r->StopRoutine(forever);
  app.Step(0.1);
  app.Step(0.1);
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "tick@0"), 1);
  // rfind with position 0 matches only at the start of the string, so this counts ticks of any
  // frame.
  EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.rfind("tick", 0) == 0; }), 2);
  EXPECT_EQ(ev.back(), "frames.end@3");
}

// Stopping a routine stops whatever it is awaiting, however deep the nesting goes.
TEST(RoutineTest, StoppingAParentStopsTheRoutinesItAwaits) {
  struct Case {
    const char* name;
    int depth;  // routines between the stopped one and the stepping child
  };
  for (const Case& c : {Case{"child", 0}, Case{"grandchild", 1}}) {
    SCOPED_TRACE(c.name);
    Events ev;
    App app;
    auto* r = app.sceneRoot()->AddChild("n")->AddComponent<Runner>(&ev);
    Routine chain = r->Steps(5);
    // Each pass wraps the chain in one more awaiting routine: depth 0 gives top over Steps, depth
    // 1 gives top over mid over Steps. The old chain is moved into the parameter before `chain` is
    // assigned again.
    for (int i = 0; i < c.depth; ++i) chain = r->Awaits(std::move(chain), "mid");
    auto top = r->StartRoutine(r->Awaits(std::move(chain), "top"));
    app.Step(0.1);
    r->StopRoutine(top);
    for (int i = 0; i < 6; ++i) app.Step(0.1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "step@0"), 1);
    // The two entries are step@0 and step@1. A surviving child would add steps 2 to 4, and a
    // resumed parent would add "mid.after" or "top.after".
    EXPECT_EQ(ev.size(), 2u) << "one step before the stop, one in the frame before it";
    EXPECT_EQ(r->RunningRoutineCount(), 0u);
  }
}

// A child's error ends the routines that await it with the same error, logged once with the
// node's path; a parent that catches it carries on.
TEST(RoutineTest, AChildsErrorEndsItsParentsWithTheSameError) {
  Events ev;
  App app;
  auto* r = app.sceneRoot()->AddChild("holder")->AddChild("n")->AddComponent<Runner>(&ev);
  ScopedLogCapture log;
  r->StartRoutine(r->Awaits(r->Awaits(r->Throws(), "mid"), "top"));
  // A second, separate failure that is caught, so it must not add to the log count below.
  r->StartRoutine(r->Catches());
  for (int i = 0; i < 4; ++i) app.Step(0.1);
  // The child fails at frame 1; its parent resumes in the next routine phase.
  EXPECT_EQ(ev, (Events{"caught boom@2"}));
  EXPECT_EQ(r->RunningRoutineCount(), 0u);
  int failures = 0;
  for (const auto& line : log.lines())
    if (line.text.find("boom") != std::string::npos) {
      ++failures;
      EXPECT_NE(line.text.find("holder/n"), std::string::npos) << line.text;
    }
  // One failure passes through mid and top but may be logged only once.
  EXPECT_EQ(failures, 1);
}

// A child that ends its own component in its first step leaves nothing to resume.
TEST(RoutineTest, AParentDoesNotResumeOnAComponentItsChildDestroyed) {
  Events ev;
  App app;
  auto* r = app.sceneRoot()->AddChild("n")->AddComponent<Runner>(&ev);
  // The Runner is already destroyed when this returns, so `r` must not be used below. Resuming the
  // parent would write "top.after" through the dead component.
  r->StartRoutine(r->Awaits(r->DestroysItsComponent(), "top"));
  for (int i = 0; i < 2; ++i) app.Step(0.1);
  EXPECT_EQ(ev, Events{});
}

}  // namespace
}  // namespace platform
