#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "CoreTestSupport.h"
#include "platform/Log.h"

namespace platform {
namespace {

using testing::Events;
using testing::Recorder;

TEST(NodeLifecycleTest, HooksRunInOrderAcrossATree) {
  Events ev;  // outlives the App, whose teardown still records
  App app;
  Node* root = app.sceneRoot()->AddChild("root");
  root->AddComponent<Recorder>(&ev, "root");
  Node* a = root->AddChild("a");
  // A child created hidden wakes only when it is shown.
  Node* b = root->AddChild("b");
  b->SetActive(false);
  a->AddComponent<Recorder>(&ev, "a");
  b->AddComponent<Recorder>(&ev, "b");
  app.Step(0.1);
  b->SetActive(true);
  app.Step(0.1);
  root->SetActive(false);
  app.Step(0.1);  // nothing runs while hidden
  app.Destroy(root);
  app.Step(0.1);

  Events expected = {
      "root.Awake", "root.OnEnable", "a.Awake", "a.OnEnable",
      // frame 1
      "root.Start", "a.Start", "root.Update", "a.Update", "root.LateUpdate", "a.LateUpdate",
      // shown between frames
      "b.Awake", "b.OnEnable",
      // frame 2: b starts before its first update; tree order holds
      "b.Start", "root.Update", "a.Update", "b.Update", "root.LateUpdate", "a.LateUpdate", "b.LateUpdate",
      // hidden
      "root.OnDisable", "a.OnDisable", "b.OnDisable",
      // destroyed at the end of the last frame: children first
      "a.OnDestroy", "b.OnDestroy", "root.OnDestroy",
  };
  EXPECT_EQ(ev, expected);
}

TEST(NodeLifecycleTest, DestroyIsDeferredToTheEndOfTheFrameAndRefsThenReadNull) {
  Events ev;  // outlives the App, whose teardown still records
  App app;
  Node* victim = app.sceneRoot()->AddChild("victim");
  auto* rec = victim->AddComponent<Recorder>(&ev, "victim");
  Node* killer = app.sceneRoot()->AddChild("killer");
  auto* k = killer->AddComponent<Recorder>(&ev, "killer");
  Ref<Node> victim_ref(victim);
  Ref<Recorder> rec_ref(rec);
  bool alive_inside_frame = false;
  k->on_update = [&](Recorder&) {
    if (app.frameCount() != 2) return;
    app.Destroy(victim_ref.get());
    alive_inside_frame = static_cast<bool>(victim_ref);
  };
  app.Step(0.1);
  app.Step(0.1);
  EXPECT_TRUE(alive_inside_frame);
  EXPECT_FALSE(victim_ref);
  EXPECT_FALSE(rec_ref);
  EXPECT_EQ(app.sceneRoot()->Find("victim"), nullptr);
  // The victim stops updating in the frame it was destroyed (it updated before the killer did).
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "victim.Update"), 2);
  EXPECT_EQ(ev.back(), "victim.OnDestroy");
}

TEST(NodeLifecycleTest, TreeChangesDuringAWalkAreSafe) {
  Events ev;  // outlives the App, whose teardown still records
  App app;
  Node* parent = app.sceneRoot()->AddChild("parent");
  auto* p = parent->AddComponent<Recorder>(&ev, "p");
  Node* sibling = app.sceneRoot()->AddChild("sibling");
  sibling->AddComponent<Recorder>(&ev, "s");
  // During its update, the parent destroys the next node now and adds a new one.
  p->on_update = [&](Recorder&) {
    if (app.frameCount() != 1) return;
    app.DestroyImmediate(app.sceneRoot()->Find("sibling"));
    app.sceneRoot()->AddChild("late")->AddComponent<Recorder>(&ev, "late");
  };
  app.Step(0.1);
  app.Step(0.1);
  Events expected = {"p.Awake", "p.OnEnable", "s.Awake", "s.OnEnable", "p.Start", "s.Start",
                     "p.Update", "s.OnDisable", "s.OnDestroy", "late.Awake", "late.OnEnable",
                     "p.LateUpdate",
                     "late.Start", "p.Update", "late.Update", "p.LateUpdate", "late.LateUpdate"};
  EXPECT_EQ(ev, expected);
}

// Destroys a node at once from inside its own Update (its own node or an ancestor), then goes on
// using itself, and may throw as well.
class SelfDestroyer : public ComponentOf<SelfDestroyer> {
 public:
  SelfDestroyer(App& app, Events* ev, std::function<Node*(Node&)> pick, bool throws)
      : app_(&app), ev_(ev), pick_(std::move(pick)), throws_(throws) {}
  SelfDestroyer(const SelfDestroyer&) = default;
  ~SelfDestroyer() override { ev_->push_back("freed"); }
  std::string TypeName() const override { return "SelfDestroyer"; }

 protected:
  void Update() override {
    app_->DestroyImmediate(pick_(*node()));
    ev_->push_back("destroyed " + TypeName() + " on " + node()->name());
    if (throws_) throw std::runtime_error("boom");
  }

 private:
  App* app_;
  Events* ev_;
  std::function<Node*(Node&)> pick_;
  bool throws_;
};

// The node leaves the tree at once (references read null), but its memory stays until the end
// of the frame: the hook that destroyed it is still running on it, and its failure is reported
// with its name.
TEST(NodeLifecycleTest, ANodeDestroyedAtOnceFromItsOwnHookLivesOnUntilTheFrameEnds) {
  struct Case {
    const char* name;
    std::function<Node*(Node&)> pick;
    bool throws;
  };
  const Case cases[] = {
      {"own node", [](Node& n) { return &n; }, false},
      {"own node, then throws", [](Node& n) { return &n; }, true},
      {"parent, then throws", [](Node& n) { return n.parent(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    App app;
    ScopedLogCapture log;
    Node* holder = app.sceneRoot()->AddChild("holder");
    Node* victim = holder->AddChild("victim");
    Ref<Node> victim_ref(victim);
    Ref<Node> holder_ref(holder);
    victim->AddComponent<SelfDestroyer>(app, &ev, c.pick, c.throws);
    app.sceneRoot()->AddChild("later")->AddComponent<Recorder>(&ev, "later");
    const bool holder_goes = c.pick(*victim) == holder;
    app.Step(0.1);
    EXPECT_FALSE(victim_ref);
    EXPECT_EQ(static_cast<bool>(holder_ref), !holder_goes) << "only what was picked goes";
    Events expected = {"later.Awake", "later.OnEnable", "later.Start", "destroyed SelfDestroyer on victim",
                       "later.Update", "later.LateUpdate", "freed"};
    EXPECT_EQ(ev, expected);
    const auto lines = log.lines();
    const bool reported = std::any_of(lines.begin(), lines.end(), [](const LogLine& l) {
      return l.level == LogLevel::Error && l.text.find("SelfDestroyer on") != std::string::npos &&
             l.text.find("Update failed: boom") != std::string::npos;
    });
    EXPECT_EQ(reported, c.throws);
    app.Step(0.1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "freed"), 1);
  }
}

class Holder : public ComponentOf<Holder> {
 public:
  std::string TypeName() const override { return "Holder"; }
  Ref<Node> target;
  Ref<Holder> peer;
  Ref<Node> outside;
  int value = 0;
  BOOST_DESCRIBE_CLASS(Holder, (), (target, peer, outside, value), (), ())
};

TEST(NodeTest, InstantiateCopiesDeeplyAndPointsInnerReferencesAtTheCopy) {
  App app;
  Node* outside = app.sceneRoot()->AddChild("outside");
  auto tmpl = Node::Create("item");
  Node* label = tmpl->AddChild("label");
  label->SetLocalPosition({5, 6});
  label->SetActive(false);
  auto* h = tmpl->AddComponent<Holder>();
  h->target = label;
  h->peer = h;
  h->outside = outside;
  h->value = 7;

  Node* copy = Node::Instantiate(*tmpl, app.sceneRoot());
  auto* hc = copy->GetComponent<Holder>();
  ASSERT_NE(hc, nullptr);
  EXPECT_NE(hc, h);
  EXPECT_EQ(hc->value, 7);
  EXPECT_EQ(hc->target.get(), copy->Find("label"));
  EXPECT_EQ(hc->peer.get(), hc);
  EXPECT_EQ(hc->outside.get(), outside);  // references out of the template stay
  EXPECT_FALSE(copy->Find("label")->activeSelf());
  EXPECT_EQ(copy->Find("label")->localPosition(), Vec3(5, 6));
  // The template itself is not in the world: nothing of it is live.
  EXPECT_FALSE(tmpl->activeInHierarchy());
  EXPECT_TRUE(copy->activeInHierarchy());
}

TEST(NodeTest, FindSiblingOrderAndReparenting) {
  App app;
  Node* a = app.sceneRoot()->AddChild("a");
  Node* b = a->AddChild("b");
  Node* c = a->AddChild("c");
  Node* d = b->AddChild("d");
  EXPECT_EQ(app.FindNode("a/b/d"), d);
  EXPECT_EQ(a->Find("c"), c);
  EXPECT_EQ(a->Find("x"), nullptr);
  c->SetAsFirstSibling();
  EXPECT_EQ(a->GetChild(0), c);
  EXPECT_EQ(b->GetSiblingIndex(), 1);
  EXPECT_TRUE(d->SetParent(c));
  EXPECT_EQ(app.FindNode("a/c/d"), d);
  EXPECT_EQ(d->Path(), "/a/c/d");
  {
    Status cycle = a->SetParent(d);  // a cycle is refused, and says so
    EXPECT_FALSE(cycle);
    EXPECT_NE(cycle.error().find("cannot become a child"), std::string::npos) << cycle.error();
  }
  EXPECT_EQ(d->parent(), c);
  EXPECT_FALSE(app.sceneRoot()->SetParent(a)) << "a root is owned by the App";
  std::unique_ptr<Node> taken = d->Detach();
  ASSERT_EQ(taken.get(), d);
  EXPECT_EQ(d->parent(), nullptr);
  EXPECT_EQ(c->childCount(), 0u);
  EXPECT_EQ(taken->Detach(), nullptr) << "a detached node has no parent to leave";
}

// Find on a const node hands out a const node: reading never opens a way to change the tree.
static_assert(std::is_same_v<decltype(std::declval<const Node&>().Find("x")), const Node*>);
static_assert(std::is_same_v<decltype(std::declval<Node&>().Find("x")), Node*>);

TEST(NodeTest, ComponentsBeingDestroyedAreSkippedByBothLookups) {
  App app;
  Node* n = app.sceneRoot()->AddChild("n");
  auto* first = n->AddComponent<Recorder>();
  auto* second = n->AddComponent<Recorder>();
  app.Destroy(first);
  EXPECT_EQ(n->GetComponent<Recorder>(), second);
  EXPECT_EQ(n->GetComponents<Recorder>(), (std::vector<Recorder*>{second}));
}

TEST(NodeTest, ANullRefIsNotDereferenced) {
  App app;
  Ref<Node> ref(app.sceneRoot()->AddChild("n"));
  EXPECT_EQ((*ref).name(), "n");
  app.DestroyImmediate(ref.get());
  EXPECT_THROW(*ref, std::logic_error);
  EXPECT_THROW(ref->name(), std::logic_error);
  EXPECT_THROW(*Ref<Node>(), std::logic_error);
}

// A walk may look but not change the tree: each change is refused with an error, and the tree
// is as it was; once the walk is over the same change goes through.
TEST(NodeTest, TreeChangesDuringAWalkAreRefused) {
  struct Case {
    const char* name;
    std::function<void(App&, Node& a, Node& b)> change;
  };
  const Case cases[] = {
      {"AddChild", [](App&, Node& a, Node&) { a.AddChild("x"); }},
      {"AdoptChild", [](App&, Node& a, Node&) { a.AdoptChild(Node::Create("x")); }},
      {"SetParent", [](App&, Node& a, Node& b) { (void)b.SetParent(&a); }},
      {"Detach", [](App&, Node&, Node& b) { (void)b.Detach(); }},
      {"SetSiblingIndex", [](App&, Node&, Node& b) { b.SetSiblingIndex(0); }},
      {"DestroyImmediate", [](App& app, Node&, Node& b) { app.DestroyImmediate(&b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    Node* root = app.sceneRoot()->AddChild("root");
    Node* a = root->AddChild("a");
    Node* b = root->AddChild("b");
    std::string refused;
    root->Walk([&](Node& n) {
      if (&n != b) return;
      try {
        c.change(app, *a, *b);
      } catch (const std::logic_error& e) {
        refused = e.what();
      }
    });
    EXPECT_NE(refused.find("walk"), std::string::npos) << refused;
    EXPECT_EQ(root->childCount(), 2u);
    EXPECT_EQ(a->childCount(), 0u);
    EXPECT_EQ(root->GetChild(1), b);
    EXPECT_NO_THROW(c.change(app, *a, *b));
  }
}

TEST(NodeTest, PersistentNodesSurviveSceneChanges) {
  App app;
  app.RegisterScene("one", [](Node& root) {
    root.AddChild("in-one");
    return std::string();
  });
  app.RegisterScene("two", [](Node& root) {
    root.AddChild("in-two");
    return std::string();
  });
  app.RegisterScene("broken", [](Node&) { return std::string("no such file"); });
  Node* keep = app.sceneRoot()->AddChild("service");
  app.DontDestroyOnLoad(keep);
  Ref<Node> keep_ref(keep);

  std::vector<std::string> results;
  app.LoadSceneAsync("one", [&](const std::string& e) { results.push_back(e); });
  EXPECT_EQ(app.FindNode("in-one"), nullptr);  // opened at the next frame
  app.Step(0.1);
  EXPECT_NE(app.FindNode("in-one"), nullptr);
  app.LoadSceneAsync("two", [&](const std::string& e) { results.push_back(e); });
  app.Step(0.1);
  EXPECT_EQ(app.FindNode("in-one"), nullptr);
  EXPECT_NE(app.FindNode("in-two"), nullptr);
  {
    ScopedLogCapture log;
    app.LoadSceneAsync("broken", [&](const std::string& e) { results.push_back(e); });
    app.Step(0.1);
    EXPECT_TRUE(log.Contains("LoadScene broken: no such file"));
  }
  EXPECT_NE(app.FindNode("in-two"), nullptr);  // a failed load keeps the running scene
  EXPECT_EQ(app.sceneName(), "two");
  EXPECT_TRUE(keep_ref);
  EXPECT_EQ(results, (std::vector<std::string>{"", "", "no such file"}));
}

struct TransformCase {
  const char* name;
  RectTransform parent;
  RectTransform child;
  float parent_rotation;
  Vec3 parent_scale;
  Vec2 expected_world;
};

TEST(NodeTest, RectTransformPlacesNodesInScreenPixels) {
  RectTransform centred;  // 100x100, anchors and pivot at the centre
  RectTransform full;
  full.anchorMin = {0, 0};
  full.anchorMax = {1, 1};
  full.sizeDelta = {0, 0};
  RectTransform bottom_left_anchor;
  bottom_left_anchor.anchorMin = bottom_left_anchor.anchorMax = {0, 0};
  bottom_left_anchor.pivot = {0, 0};
  bottom_left_anchor.anchoredPosition = {10, 20};
  RectTransform offset = centred;
  offset.anchoredPosition = {30, 0};

  const TransformCase cases[] = {
      {"centred in the screen", centred, centred, 0, {1, 1, 1}, {960, 540}},
      {"stretched parent, corner child", full, bottom_left_anchor, 0, {1, 1, 1}, {10, 20}},
      {"offset child of centred parent", centred, offset, 0, {1, 1, 1}, {990, 540}},
      {"parent turned 90 degrees", centred, offset, 90, {1, 1, 1}, {960, 570}},
      {"mirrored parent", centred, offset, 0, {-1, 1, 1}, {930, 540}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    Node* p = app.sceneRoot()->AddChild("p");
    p->rect() = c.parent;
    p->SetLocalRotation(c.parent_rotation);
    p->SetLocalScale(c.parent_scale);
    Node* ch = p->AddChild("c");
    ch->rect() = c.child;
    Vec3 w = ch->WorldPosition();
    EXPECT_NEAR(w.x, c.expected_world.x, 1e-3);
    EXPECT_NEAR(w.y, c.expected_world.y, 1e-3);
    // Setting the world position back gives the same local position.
    Vec3 before = ch->localPosition();
    ch->SetWorldPosition(w);
    EXPECT_NEAR(ch->localPosition().x, before.x, 1e-3);
    EXPECT_NEAR(ch->localPosition().y, before.y, 1e-3);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Adds a card under its node's existing "grid" child when shown, as a screen filling its list does.
class GridFiller : public ComponentOf<GridFiller> {
 public:
  std::string TypeName() const override { return "GridFiller"; }
  testing::Events* ev = nullptr;

 protected:
  void OnEnable() override {
    node()->Find("grid")->AddChild("card")->AddComponent<testing::Recorder>(ev, "card");
  }
};

TEST(NodeLifecycleTest, NodesAddedBelowAHiddenChildWhileShowingComeAlive) {
  testing::Events ev;
  App app;
  Node* screen = app.sceneRoot()->AddChild("screen");
  screen->AddChild("grid");
  screen->SetActive(false);
  screen->AddComponent<GridFiller>()->ev = &ev;
  screen->SetActive(true);
  app.Step(0.1);
  EXPECT_EQ(ev, (testing::Events{"card.Awake", "card.OnEnable", "card.Start", "card.Update", "card.LateUpdate"}));
}

}  // namespace
}  // namespace platform
