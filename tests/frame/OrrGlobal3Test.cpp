// The service registry and the TV host, built from the real "OrrGlobal3" template: the registry
// vocabulary, the error notice and its callback, "Reset", adoption and the failures on the way.
#include "frame/OrrGlobal3.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/AppConfig.h"
#include "frame/Loader.h"
#include "frame/OrrGlobal3_OTT.h"
#include "kit/Headless.h"
#include "navigation/Popup.h"
#include "navigation/PopupManager.h"
#include "platform/App.h"
#include "platform/AudioDevice.h"
#include "platform/EventSystem.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "services/CacheHelper.h"
#include "telemetry/TraceHelper.h"

namespace {

using namespace platform;
using OTTUtils_1_0::MultiInputHelper;
using OTTUtils_1_0::PopupManager;
using OTTUtils_1_0::PopupReason;

constexpr double dt = 1.0 / 60;

// Each test has its own App, while one headless audio device serves the whole suite. Tests call
// Load themselves, which lets them prepare the scene before the host starts.
class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_kit::UseHeadlessEnvironment();
    // release() hands the device to the raw static pointer, so TearDownTestSuite has to delete it.
    audio_ = test_kit::OpenHeadlessAudio().release();
  }
  static void TearDownTestSuite() {
    delete audio_;
    audio_ = nullptr;
  }
  // Runs the real startup and then one frame, in which the host starts. A failed ASSERT leaves
  // just this helper, not the calling test.
  void Load() {
    Status s = Loader::BeforeSceneLoad(&app);
    ASSERT_TRUE(s) << s.error();
    app.Step(dt);
  }
  static AudioDevice* audio_;
  App app;
};
AudioDevice* FrameTest::audio_ = nullptr;

// Blanks the description first and asserts that the app info differs, so the final match can't be
// left over from an earlier test. ForgetRunState follows each change so that GetAppInfo is read
// from a fresh run state both times.
TEST(BuildDescription, EveryRunDescribesThisBuild) {
  // What a run without the TV host would send if nobody described the build.
  CacheHelper::SetAppDescription(CacheHelper::AppDescription{});
  TraceHelper::ForgetRunState();
  const std::string described = "TAVI;" + AppConfig::Version + ";Pilo;OTT";
  ASSERT_NE(TraceHelper::GetAppInfo(), described);
  OrrGlobal3_OTT::DescribeBuild();
  TraceHelper::ForgetRunState();
  EXPECT_EQ(TraceHelper::GetAppInfo(), described);
  EXPECT_EQ(CacheHelper::appDescription().channel_tag, "Pilo");
}

TEST_F(FrameTest, RegistryVocabulary) {
  Load();
  // The registry hands out plain Object pointers; dynamic_cast turns a wrong type into null, so
  // the ASSERTs below check type as well as presence.
  auto* mih = dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
  auto* pm = dynamic_cast<PopupManager*>(OrrGlobal3::OrrGet("PopupManager"));
  auto* views = dynamic_cast<Node*>(OrrGlobal3::OrrGet("views"));
  auto* cursor = dynamic_cast<Node*>(OrrGlobal3::OrrGet("Cursor"));
  ASSERT_NE(mih, nullptr);
  ASSERT_NE(pm, nullptr);
  ASSERT_NE(views, nullptr);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(views->name(), "views");
  EXPECT_NE(views->Find("Error"), nullptr);
  EXPECT_EQ(cursor, mih->_cursor.get());
  EXPECT_EQ(PopupManager::GetInstance(), pm);
  // Keys match exactly, including case and spaces. "Error" and "Reset" are commands for OrrDo, not
  // entries that OrrGet can return.
  struct Case {
    const char* key;
  } unknown[] = {{"views "}, {"Views"}, {""}, {"Error"}, {"Reset"}};
  for (auto& c : unknown) EXPECT_EQ(OrrGlobal3::OrrGet(c.key), nullptr) << c.key;
  EXPECT_EQ(OrrGlobal3::OrrSet("views", views), nullptr);
  EXPECT_EQ(OrrGlobal3::OrrGet("views"), views) << "OrrSet stores nothing";
  int calls = 0;
  EXPECT_EQ(OrrGlobal3::OrrDo("Nothing", nullptr, [&](Object*) { ++calls; }), nullptr);
  // Four seconds outlast the three-second error notice, so a callback that was merely delayed
  // would be counted too.
  app.StepSeconds(4, dt);
  EXPECT_EQ(calls, 0);

  // The cursor is looked up through the helper's field on each call, so clearing the field shows
  // at once.
  mih->_cursor = nullptr;
  EXPECT_EQ(OrrGlobal3::OrrGet("Cursor"), nullptr);
}

TEST_F(FrameTest, ServiceNodePersistsAcrossScenesAndOwnsTheEventSystem) {
  Load();
  app.RegisterScene("next", [](Node& root) {
    root.AddChild("Stray")->AddComponent<EventSystem>();
    return std::string();
  });
  // The scene change takes effect during the next step, not in this call.
  app.LoadSceneAsync("next");
  app.Step(dt);
  ASSERT_EQ(app.sceneName(), "next");
  auto* mih = dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
  ASSERT_NE(mih, nullptr);
  EXPECT_NE(app.persistentRoot()->Find("OrrGlobal3"), nullptr);
  EXPECT_TRUE(mih->_event_system->enabled());
  EXPECT_FALSE(mih->_event_system->sendNavigationEvents);
  EXPECT_EQ(mih->_base_input_module->inputOverride.get(),
            static_cast<PointerSource*>(mih->_multi_input.get()));

  // This dispatcher arrived with a scene loaded after the host had started, so the host's start-up
  // sweep could not have disabled it.
  auto* stray = app.sceneRoot()->Find("Stray")->GetComponent<EventSystem>();
  EXPECT_TRUE(stray->enabled()) << "a scene's own dispatcher lives until Reset";
  int calls = 0;
  EXPECT_EQ(OrrGlobal3::OrrDo("Reset", nullptr, [&](Object*) { ++calls; }), nullptr);
  EXPECT_FALSE(stray->enabled());
  EXPECT_TRUE(mih->_event_system->enabled());
  app.StepSeconds(1, dt);
  EXPECT_EQ(calls, 0) << "Reset never calls back";
}

// The stray is added before Load so that it is present when the host starts. The hook stands in
// for the watch and records whether the stray is still enabled at that moment, which fixes the
// order of the two steps.
TEST_F(FrameTest, HostStartDisablesForeignDispatchersAfterStartingTheWatch) {
  Node* stray = app.sceneRoot()->AddChild("Stray");
  auto* es = stray->AddComponent<EventSystem>();
  std::vector<std::string> order;
  OrrGlobal3_OTT::s_start_force_quit_watch = [&](OrrGlobal3_OTT&) {
    order.push_back(es->enabled() ? "watch (stray still on)" : "watch (stray off)");
  };
  Load();
  // The hook is static and captures this test's locals by reference, so it must be cleared before
  // they go out of scope.
  OrrGlobal3_OTT::s_start_force_quit_watch = nullptr;
  order.push_back(es->enabled() ? "stray on" : "stray off");
  EXPECT_EQ(order, (std::vector<std::string>{"watch (stray still on)", "stray off"}));
}

TEST_F(FrameTest, ErrorNoticeStaysThreeSecondsThenCallsBack) {
  Load();
  auto* views = dynamic_cast<Node*>(OrrGlobal3::OrrGet("views"));
  Node* error = views->Find("Error");
  std::vector<std::string> events;
  // Listener and callback write to the same list, so the final comparison also proves their order:
  // the popup hides first, then the caller hears of it. The text keeps a null reason distinct from
  // an empty one.
  error->GetComponent<OTTUtils_1_0::Popup>()->_onHide.AddListener([&](const PopupReason& r) {
    events.push_back(r ? "hidden \"" + *r + "\"" : "hidden null");
  });
  Object* result = OrrGlobal3::OrrDo("Error", nullptr, [&](Object* arg) {
    events.push_back(arg ? "callback (non-null)" : "callback");
  });
  EXPECT_EQ(result, nullptr) << "returns at once";
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(PopupManager::GetInstance()->Top(), error);
  EXPECT_TRUE(error->activeInHierarchy());

  // Times are absolute, and the loop steps by the difference, such as 0.1 s from 2.95 to 3.05.
  // Both events fall in that gap, and the row at 6.0 shows that neither repeats.
  struct Check {
    double at;
    bool open;
    size_t events;
  } checks[] = {{1.0, true, 0}, {2.95, true, 0}, {3.05, false, 2}, {6.0, false, 2}};
  double now = 0;
  for (auto& c : checks) {
    app.StepSeconds(c.at - now, dt);
    now = c.at;
    EXPECT_EQ(error->activeSelf(), c.open) << c.at << " s";
    EXPECT_EQ(events.size(), c.events) << c.at << " s";
  }
  EXPECT_EQ(events, (std::vector<std::string>{"hidden \"\"", "callback"}));
  EXPECT_EQ(PopupManager::GetCount(), 0);
}

// The persistent host lives for the whole run: a notice that has ended leaves nothing on it.
TEST_F(FrameTest, EndedErrorNoticesLeaveNothingOnTheHost) {
  Load();
  auto* host = app.persistentRoot()->GetComponentInChildren<OrrGlobal3_OTT>();
  ASSERT_NE(host, nullptr);
  // Taken after loading but before the first notice, so listeners the host needs for itself are
  // part of the baseline.
  const size_t before = host->node()->DestroyListenerCount();
  int callbacks = 0;
  for (int i = 0; i < 20; ++i) {
    OrrGlobal3::OrrDo("Error", nullptr, [&](Object*) { ++callbacks; });
    // Slightly longer than a notice lasts, so each one has ended before the next begins.
    app.StepSeconds(3.1, dt);
  }
  EXPECT_EQ(callbacks, 20);
  EXPECT_EQ(host->node()->DestroyListenerCount(), before);
}

TEST_F(FrameTest, ErrorNoticeIgnoresBack) {
  Load();
  auto input = std::make_shared<ScriptedInput>();
  app.AddInputDevice(input);
  int calls = 0;
  OrrGlobal3::OrrDo("Error", nullptr, [&](Object*) { ++calls; });
  input->Press(KeyCode::Escape);
  // Three frames give the press time to be handled; the notice must still be open. With the 3 s
  // below, 3.05 s pass in total, enough for it to end by itself and call back once.
  app.StepFrames(3, dt);
  EXPECT_EQ(PopupManager::GetCount(), 1);
  app.StepSeconds(3, dt);
  EXPECT_EQ(calls, 1);
}

// Nothing is loaded here, so no registry exists. Lookups log an error and give null, and "Error"
// calls back immediately, without a frame being stepped, so a caller waiting for the notice to end
// isn't left hanging.
TEST(RegistryWithoutInstance, FailuresAreLoggedAndReadAsNull) {
  App app;
  ScopedLogCapture log;
  ASSERT_TRUE(OrrGlobal3::s_first_create);
  EXPECT_EQ(OrrGlobal3::OrrGet("MultiInputHelper"), nullptr);
  EXPECT_TRUE(log.Contains("OrrGlobal3 is required to be added manually to the scene."));
  EXPECT_EQ(log.lines().back().level, LogLevel::Error);
  int calls = 0;
  // A non-null marker that is never dereferenced: seeing null afterwards proves that the callback
  // was really passed null.
  Object* seen = reinterpret_cast<Object*>(1);
  EXPECT_EQ(OrrGlobal3::OrrDo("Error", nullptr, [&](Object* o) { ++calls, seen = o; }), nullptr);
  EXPECT_EQ(calls, 1) << "the caller still gets its callback";
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(PopupManager::GetInstance(), nullptr);
  EXPECT_EQ(PopupManager::GetCount(), 0);
}

TEST(RegistryAdoption, FirstAdoptsLaterCopiesGoAndADestroyedOneCanBeReplaced) {
  App app;
  ScopedLogCapture log;
  // Assembles the node with its components before it joins the scene, so the registry is adopted
  // with its host child already in place.
  auto make = [&](const std::string& name, bool with_host) {
    auto n = Node::Create(name);
    n->AddComponent<OrrGlobal3>();
    if (with_host) n->AddChild("Host")->AddComponent<OrrGlobal3_OTT>();
    return app.sceneRoot()->AdoptChild(std::move(n));
  };
  Node* first = make("First", true);
  EXPECT_EQ(OrrGlobal3::GetInstance()->node(), first);
  EXPECT_EQ(first->root(), app.persistentRoot()) << "persists across scenes";
  EXPECT_FALSE(OrrGlobal3::s_first_create);

  Node* second = make("Second", true);
  EXPECT_TRUE(log.Contains("An instance of OrrGlobal3 exists, this one will be destroyed."));
  // The raw pointer dangles once the copy is destroyed; the Ref turns false instead and can be
  // tested after the step.
  Ref<Node> second_ref(second);
  app.Step(dt);
  EXPECT_FALSE(second_ref) << "destroyed at the end of the frame";
  EXPECT_EQ(OrrGlobal3::GetInstance()->node(), first);

  app.DestroyImmediate(first);
  // Destroying the adopted instance reopens the slot, so the next registry is taken as a first one
  // rather than rejected like "Second".
  EXPECT_TRUE(OrrGlobal3::s_first_create);
  Node* third = make("Third", false);
  EXPECT_EQ(OrrGlobal3::GetInstance()->node(), third);
  EXPECT_EQ(OrrGlobal3::GetInstance()->host(), nullptr);
  EXPECT_EQ(OrrGlobal3::OrrGet("views"), nullptr) << "no host: an error, read as null";
  EXPECT_TRUE(log.Contains("no host"));
  // Leaves s_first_create true again, which RegistryWithoutInstance asserts at its start, so the
  // two tests can run in either order.
  app.DestroyImmediate(third);
}

}  // namespace
