// The pause mark of the reading screen: shown while automatic play is paused by OK, gone when
// OK resumes it, and not shown in manual mode even though the pause is still remembered there.
#include <gtest/gtest.h>

#include "study/PauseMark.h"
#include "study/ReadingFixture.h"

namespace study_test {
namespace {

TEST_F(ReadingFixture, PauseMarkShowsOnlyWhileAutomaticPlayIsPaused) {
  Store("first_day", "1");  // no first-run guide
  Build();
  Node* mark = Child(screen_, "paused");
  mark->SetActive(false);
  auto* pause = screen_->AddComponent<RootScene::PauseMark>();
  pause->dk = dk_;
  pause->mark = mark;
  Open();
  struct Step {
    const char* what;
    KeyCode key;
    double wait;
    bool shown;
  } steps[] = {
      {"manual", KeyCode::None, 0, false},
      {"automatic", KeyCode::RightArrow, kOpenSeconds + 0.1, false},
      {"paused", KeyCode::Return, 0.1, true},
      {"resumed", KeyCode::Return, 0.1, false},
      {"paused again", KeyCode::Return, 0.1, true},
      {"manual, the pause remembered", KeyCode::RightArrow, kCloseSeconds + 0.1, false},
      {"automatic, still paused", KeyCode::RightArrow, kOpenSeconds + 0.1, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.key != KeyCode::None) Press(s.key);
    StepSeconds(s.wait);
    EXPECT_EQ(mark->activeSelf(), s.shown);
  }
  EXPECT_TRUE(dk_->is_stop);
  Close();
  EXPECT_FALSE(mark->activeSelf()) << "a hidden screen leaves no mark behind";
}

}  // namespace
}  // namespace study_test
