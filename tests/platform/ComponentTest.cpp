// The lifecycle contract of components: a hook that throws is logged with its node's path and
// contained to its component, which is disabled; the rest of the frame runs as usual. A stop
// asked of the App is heard once by the live components.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "CoreTestSupport.h"
#include "kit/CaseName.h"
#include "platform/Log.h"

namespace platform {
namespace {

using testing::Events;
using testing::Recorder;

enum class Phase { Awake, OnEnable, Start, Update, LateUpdate, OnDisable, OnDestroy };

// Throws from one chosen hook and counts how often each hook ran.
class Thrower : public ComponentOf<Thrower> {
 public:
  explicit Thrower(Phase fails) : fails_(fails) {}
  std::string TypeName() const override { return "Thrower"; }
  int updates = 0;
  int late_updates = 0;

 protected:
  void Awake() override { Maybe(Phase::Awake); }
  void OnEnable() override { Maybe(Phase::OnEnable); }
  void Start() override { Maybe(Phase::Start); }
  void Update() override {
    ++updates;
    Maybe(Phase::Update);
  }
  void LateUpdate() override {
    ++late_updates;
    Maybe(Phase::LateUpdate);
  }
  void OnDisable() override { Maybe(Phase::OnDisable); }
  void OnDestroy() override { Maybe(Phase::OnDestroy); }

 private:
  void Maybe(Phase h) {
    if (h == fails_) throw std::runtime_error("bad hook");
  }
  Phase fails_;
};

struct HookCase {
  const char* name;
  Phase hook;
  bool disables;  // the component is switched off afterwards
};
class HookErrorTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookErrorTest, IsLoggedWithTheNodePathAndContainedToItsComponent) {
  const HookCase& c = GetParam();
  Events ev;
  App app;
  ScopedLogCapture log;
  Node* n = app.sceneRoot()->AddChild("screen")->AddChild("n");
  n->AddComponent<Recorder>(&ev, "before");
  Ref<Thrower> thrower;
  EXPECT_NO_THROW({
    thrower = n->AddComponent<Thrower>(c.hook);
    n->AddComponent<Recorder>(&ev, "after");
    for (int i = 0; i < 3; ++i) app.Step(0.1);
  });
  // The other components on the same node lived every frame through.
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "before.Update"), 3);
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "after.Update"), 3);
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "after.LateUpdate"), 3);
  ASSERT_TRUE(thrower);
  EXPECT_EQ(thrower->enabled(), !c.disables);
  if (c.disables) {
    EXPECT_LE(thrower->updates, 1) << "a failed component does not update again";
    EXPECT_LE(thrower->late_updates, 1);
  }
  EXPECT_NO_THROW({
    n->SetActive(false);
    n->SetActive(true);
    app.Destroy(n);
    app.Step(0.1);
  });
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "after.OnDestroy"), 1);
  const auto lines = log.lines();
  bool logged = std::any_of(lines.begin(), lines.end(), [&](const LogLine& l) {
    return l.level == LogLevel::Error && l.text.find("screen/n") != std::string::npos &&
           l.text.find(c.name) != std::string::npos && l.text.find("bad hook") != std::string::npos;
  });
  EXPECT_TRUE(logged) << "an error naming the node, the hook and the failure";
}

INSTANTIATE_TEST_SUITE_P(Hooks, HookErrorTest,
    ::testing::ValuesIn(std::vector<HookCase>{
        {"Awake", Phase::Awake, true},
        {"OnEnable", Phase::OnEnable, true},
        {"Start", Phase::Start, true},
        {"Update", Phase::Update, true},
        {"LateUpdate", Phase::LateUpdate, true},
        {"OnDisable", Phase::OnDisable, false},
        {"OnDestroy", Phase::OnDestroy, false},
    }), test_kit::CaseName());

// Whatever escapes a frame, the App that was current before it is current again.
TEST(AppTest, AnEscapingErrorRestoresTheCurrentApp) {
  App outer;
  App inner;
  ASSERT_EQ(App::Current(), &inner);
  outer.Post([] { throw std::runtime_error("post failed"); });
  EXPECT_THROW(outer.Step(0.1), std::runtime_error);
  EXPECT_EQ(App::Current(), &inner);
}

// A stop asked from outside is heard once, at the start of the next frame, by the live and
// enabled components (the persistent services first, as every hook); the frames go on.
TEST(AppTest, ARequestedStopIsHeardOnceByLiveComponentsAtTheNextFrame) {
  Events ev;
  App app;
  Node* service = app.persistentRoot()->AddChild("service");
  Node* shown = app.sceneRoot()->AddChild("shown");
  Node* hidden = app.sceneRoot()->AddChild("hidden");
  service->AddComponent<Recorder>(&ev, "service");
  shown->AddComponent<Recorder>(&ev, "shown");
  shown->AddComponent<Recorder>(&ev, "off")->SetEnabled(false);
  hidden->AddComponent<Recorder>(&ev, "hidden");
  hidden->SetActive(false);
  app.Step(0.1);
  ev.clear();

  app.RequestStop();
  app.RequestStop();
  EXPECT_TRUE(app.stopRequested());
  EXPECT_FALSE(app.stopDelivered());
  EXPECT_TRUE(ev.empty()) << "nothing is called inside RequestStop";
  app.Step(0.1);
  EXPECT_TRUE(app.stopDelivered());
  EXPECT_EQ(ev, (Events{"service.OnApplicationQuit", "shown.OnApplicationQuit", "service.Update", "shown.Update",
                        "service.LateUpdate", "shown.LateUpdate"}));
  ev.clear();
  app.Step(0.1);
  EXPECT_EQ(ev, (Events{"service.Update", "shown.Update", "service.LateUpdate", "shown.LateUpdate"}));
  EXPECT_FALSE(app.quitRequested()) << "a stop leaves the ending to the caller";
}

}  // namespace
}  // namespace platform
