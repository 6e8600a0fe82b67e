// The popup stack: order and the active navigator after show/hide sequences, Back on release
// with and without the scene's handler, and panels without a popup or a navigator.
#include "navigation/PopupManager.h"

#include "NavigationTestSupport.h"
#include "navigation/DummyNavi.h"
#include "navigation/Popup.h"
#include "navigation/RowMajorNavi.h"
#include "platform/Log.h"

namespace navtest {
namespace {

using K = KeyCode;

class PopupTest : public NavFixture {
 protected:
  // A panel with a Popup of the given priority and a navigator; hidden until shown.
  Node* Panel(const std::string& name, int priority, bool prevent_back = false) {
    Node* n = canvas->AddChild(name);
    n->SetActive(false);
    auto* p = n->AddComponent<Popup>();
    p->_priority = priority;
    p->_preventBack = prevent_back;
    p->_onShow.AddListener([this, name] { log.push_back("show " + name); });
    // A missing reason is logged as a bare null and a given one in quotes, so the expected logs
    // can tell no reason from a reason with text.
    p->_onHide.AddListener([this, name](const PopupReason& r) { log.push_back("hide " + name + " " + (r ? "\"" + *r + "\"" : "null")); });
    auto* navi = n->AddComponent<RecordingNavi>();
    navi->tag = name;
    panels[name] = n;
    return n;
  }
  // Lists the stack from bottom to top with a space after each name. A panel shown twice appears
  // twice.
  std::string Stack() const {
    std::string s;
    for (auto& e : pm->_popup_stack) s += e.trans->name() + " ";
    return s;
  }
  // Asks the input hub and not the popup stack, so a test comparing both notices when they
  // disagree about what is on top.
  std::string ActiveNavi() const {
    ICursorNavi* top = mih->TopNavi();
    return top ? top->NaviName() : "";
  }
  std::map<std::string, Node*> panels;
  std::vector<std::string> log;
};

// A and C have priority 0 and B has 5. Showing A, B, C therefore gives "A C B ": C goes above A,
// its equal, but below B, and B keeps the focus. Closing B then hands the focus to C, the next one
// down.
TEST_F(PopupTest, ShowHideSequences) {
  struct Op {
    enum { Show, HideTop, HideGiven } kind;
    std::string panel;
    PopupReason reason = std::nullopt;
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    std::string stack, active;
    std::vector<std::string> log;
  } cases[] = {
      {"priorities order the stack",
       {{Op::Show, "A"}, {Op::Show, "B"}, {Op::Show, "C"}}, "A C B ", "B", {"show A", "show B", "show C"}},
      {"closing the top",
       {{Op::Show, "A"}, {Op::Show, "B"}, {Op::Show, "C"}, {Op::HideTop, "", "yes"}}, "A C ", "C",
       {"show A", "show B", "show C", "hide B \"yes\""}},
      {"closing from the middle",
       {{Op::Show, "A"}, {Op::Show, "B"}, {Op::Show, "C"}, {Op::HideGiven, "A", std::nullopt}}, "C B ", "B",
       {"show A", "show B", "show C", "hide A null"}},
      {"closing what is not open", {{Op::Show, "A"}, {Op::HideGiven, "C", "x"}}, "A ", "A", {"show A"}},
      {"closing an empty stack", {{Op::HideTop, "", "x"}}, "", "", {}},
      {"showing twice", {{Op::Show, "A"}, {Op::Show, "C"}, {Op::Show, "A"}}, "A C A ", "A",
       {"show A", "show C", "show A"}},
  };
  // Popups left open by the case before are closed through the manager first, so that their
  // navigators leave the hub, and only then are the nodes destroyed. These closings write to the
  // log as well, which is why it is cleared after the new panels are made.
  for (auto& c : cases) {
    while (!pm->_popup_stack.empty()) pm->_HidePopup(std::nullopt);
    for (auto& [n, node] : panels) app.DestroyImmediate(node);
    panels.clear();
    Panel("A", 0);
    Panel("B", 5);
    Panel("C", 0);
    log.clear();
    ScopedLogCapture capture;
    for (auto& op : c.ops) {
      if (op.kind == Op::Show) PopupManager::ShowPopup(panels[op.panel]);
      else if (op.kind == Op::HideTop) PopupManager::HidePopup(op.reason);
      else PopupManager::HidePopup(panels[op.panel], op.reason);
    }
    EXPECT_EQ(Stack(), c.stack) << c.what;
    EXPECT_EQ(ActiveNavi(), c.active) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_EQ(PopupManager::GetCount(), static_cast<int>(pm->_popup_stack.size()));
    // A panel should be active exactly while it has an entry on the stack. The substring search is
    // enough because the names are single letters that do not occur in one another.
    for (auto& [name, node] : panels) {
      bool open = Stack().find(name) != std::string::npos;
      EXPECT_EQ(node->activeSelf(), open) << c.what << ": " << name;
    }
    // Closing a panel that is not open, or closing with nothing open, leaves the stack and the
    // hide log untouched. The captured message is the only trace of the call.
    if (std::string(c.what) == "closing what is not open") {
      EXPECT_TRUE(capture.Contains("Popup not found"));
    }
    if (std::string(c.what) == "closing an empty stack") {
      EXPECT_TRUE(capture.Contains("Popup stack empty"));
    }
  }
  // Shown twice: two stack entries, one hub entry with the priority given last.
  int hub_entries = 0;
  // This reads what the last row of the table left behind, since clean-up happens at the start of
  // the next pass. "showing twice" has to stay the last case for the count to mean anything.
  for (auto& e : mih->_navi_stack)
    if (e.navi->NaviName() == "A") ++hub_entries;
  EXPECT_EQ(hub_entries, 1);
}

// Back acts when the key is released. With a scene handler set, the handler is called once and the
// popup stays open. A panel that prevents Back stays open too, without any call.
TEST_F(PopupTest, BackClosesOnReleaseUnlessPreventedOrTakenOver) {
  struct Case {
    const char* what;
    bool prevent_back;
    bool handler;
    std::string stack_after;
    int handler_calls;
  } cases[] = {
      {"plain Back", false, false, "", 0},
      {"panel prevents Back", true, false, "P ", 0},
      {"the scene took Back over", false, true, "P ", 1},
  };
  for (auto& c : cases) {
    while (!pm->_popup_stack.empty()) pm->_HidePopup(std::nullopt);
    for (auto& [n, node] : panels) app.DestroyImmediate(node);
    panels.clear();
    log.clear();
    int calls = 0;
    pm->_cb_back = c.handler ? std::function<void()>([&calls] { ++calls; }) : nullptr;
    PopupManager::ShowPopup(Panel("P", 1, c.prevent_back));
    // Press and release are sent separately, each with its own frame, so the stack can be checked
    // in between.
    input->KeyDown(K::Escape);
    app.Step(dt);
    EXPECT_EQ(Stack(), "P ") << c.what << ": nothing happens on the press";
    input->KeyUp(K::Escape);
    app.Step(dt);
    EXPECT_EQ(Stack(), c.stack_after) << c.what;
    EXPECT_EQ(calls, c.handler_calls) << c.what;
    // Only the case that closes the popup has a hide line to look at. Back closes with no reason,
    // so the line ends in null.
    if (c.stack_after.empty()) {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), "hide P null") << c.what;
    }
  }
  // The last handler refers to a counter local to the loop body, so it must not stay installed
  // once the loop is over.
  pm->_cb_back = nullptr;
}

// CanHide(true) asks on behalf of the Back key and CanHide(false) on behalf of code. The panel's
// flag blocks only the first, and HidePopup called from code still closes it.
TEST_F(PopupTest, PreventBackStillLetsCodeClose) {
  PopupManager::ShowPopup(Panel("P", 1, true));
  EXPECT_FALSE(PopupManager::CanHide(true));
  EXPECT_TRUE(PopupManager::CanHide(false));
  PopupManager::HidePopup(std::string("yes"));
  EXPECT_EQ(Stack(), "");
  EXPECT_FALSE(PopupManager::CanHide(false)) << "empty stack";
}

// A panel without a Popup counts as priority 0. It still ends up above "Under", also 0, because it
// was attached later. The DummyNavi it gets shows no cursor, so the pointer and OK are off while
// the panel is open.
TEST_F(PopupTest, PanelWithoutPopupOrNavigatorGetsADummyNavi) {
  Node* bare = canvas->AddChild("Bare");
  bare->SetActive(false);
  auto* under = canvas->AddChild("Under")->AddComponent<RecordingNavi>();
  under->tag = "Under";
  mih->AttachNavi(under, 0, -1);
  ASSERT_TRUE(cursor->activeSelf());
  PopupManager::ShowPopup(bare);
  auto* dummy = bare->GetComponent<DummyNavi>();
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(pm->_popup_stack.back().priority, 0);
  EXPECT_EQ(mih->TopNavi(), static_cast<ICursorNavi*>(dummy));
  EXPECT_FALSE(cursor->activeSelf());
  EXPECT_FALSE(mih->_multi_input->_mouse_btn0_enabled);
  // Closing leaves the DummyNavi on the node. The second showing has to find and reuse it, or the
  // panel would collect one more each time it opens.
  PopupManager::HidePopup(std::nullopt);
  PopupManager::ShowPopup(bare);
  EXPECT_EQ(bare->GetComponents<DummyNavi>().size(), 1u) << "found again, not added twice";
}

TEST_F(PopupTest, NoPanelOpensWithoutTheInputHub) {
  Node* p = Panel("P", 1);
  // The hub is taken away after the panel is built, so only ShowPopup meets its absence. The call
  // has to give up before it pushes an entry, activates the panel or fires OnShow, because each of
  // those is checked below.
  host->mih = nullptr;
  ScopedLogCapture capture;
  PopupManager::ShowPopup(p);
  EXPECT_EQ(Stack(), "");
  EXPECT_FALSE(p->activeSelf());
  EXPECT_TRUE(log.empty()) << "no OnShow";
  EXPECT_TRUE(capture.Contains("no input hub registered"));
}

// A grid screen under a popup: the popup takes the focus, closing it gives the same cell back.
TEST_F(PopupTest, FocusReturnsToTheSameCellAfterThePopup) {
  // The grid fills the canvas and holds three cells in a row at x 300, 600 and 900. Two steps to
  // the right lead from column 0 to column 2, the position that has to survive the popup.
  Node* grid = canvas->AddChild("Grid");
  grid->rect().anchorMin = {0, 0};
  grid->rect().anchorMax = {1, 1};
  grid->rect().sizeDelta = {0, 0};
  auto* navi = grid->AddComponent<RowMajorNavi>();
  std::vector<Node*> cells;
  for (int i = 0; i < 3; ++i) {
    cells.push_back(Place(grid, "cell" + std::to_string(i), {300.f + 300 * i, 500}));
    navi->_targets.push_back(cells.back());
  }
  navi->Reload();
  mih->AttachNavi(navi, 0, -1);
  Keys({K::RightArrow, K::RightArrow});
  ASSERT_EQ(Focused(cells), "cell2");

  Node* dialog = canvas->AddChild("Dialog");
  dialog->rect().anchorMin = {0, 0};
  dialog->rect().anchorMax = {1, 1};
  dialog->rect().sizeDelta = {0, 0};
  dialog->SetActive(false);
  auto* popup = dialog->AddComponent<Popup>();
  popup->_priority = 2;
  auto* dnavi = dialog->AddComponent<RowMajorNavi>();
  Node* yes = Place(dialog, "yes", {700, 300});
  Node* no = Place(dialog, "no", {1100, 300});
  dnavi->_targets = {yes, no};
  // The default is deliberately not the first target. If the dialog simply started at the
  // beginning of its list, the focus would be on "yes" and the check after ShowPopup would fail.
  popup->_defaultButton = no;
  // The dialog's buttons join the list of cells so that Focused can name whichever item the
  // pointer is on, in the grid or in the dialog.
  cells.push_back(yes);
  cells.push_back(no);

  PopupManager::ShowPopup(dialog);
  EXPECT_EQ(Focused(cells), "no") << "the default button";
  // Left moves the pointer from "no" at x 1100 to "yes" at x 700. The grid's navigator is still
  // attached, but its column must stay 2 because it is not the active one.
  Keys({K::LeftArrow});
  EXPECT_EQ(Focused(cells), "yes");
  EXPECT_EQ(navi->_cur_col, 2) << "the grid below did not move";
  // Keys runs two frames, so the release that closes the dialog falls in the second. The pointer
  // must then be back on cell2 without any further key.
  Keys({K::Escape});
  EXPECT_EQ(Stack(), "");
  EXPECT_EQ(Focused(cells), "cell2");
  app.StepSeconds(0.5, dt);
  EXPECT_TRUE(cursor->activeSelf()) << "the dialog's delayed hide does not hide the grid's cursor";
}

}  // namespace
}  // namespace navtest
