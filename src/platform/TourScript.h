#pragma once
// TourScript: a scripted walk through the app, one command a line:
//   wait SECONDS | press KEY | hold KEY SECONDS | mouse X Y | click X Y | screenshot FILE
//   tap KEY: down and up in one frame, as a remote sends a quick OK (press: up the frame after)
//   expect-active PATH | expect-text PATH TEXT | quit
//   expect-hidden PATH: PATH is not shown (hidden, or no such node)
//   expect-focus PATH: the control the pointer (the remote's focus) is on is PATH or inside it
//   expect-visible PATH: PATH is drawn in full on screen and not covered
//   expect-clear PATH: nothing outside PATH is drawn over any part of it, not even what the
//     pointer passes through (the cursor, the focus frame, notices)
//   expect-color PATH R G B: the first graphic on PATH is drawn in that colour (0-255 each)
//   expect-exit SECONDS: the app ends by itself within SECONDS (the tour's last command)
//   wait-for PATH SECONDS: frames run until PATH is shown; SECONDS of real time at most, since
//     the service and the network keep real time however fast headless frames run
//   wait-visible PATH SECONDS: the same, until PATH is shown and on screen as expect-visible
//     asks (drawn in full, not covered: a panel that has slid or faded in, a row scrolled to)
//   wait-focus PATH SECONDS: the same, until the focus is on PATH or inside it
//   wait-until SECONDS EXPECTATION: the same, until the expectation (an expect-… line, e.g.
//     "wait-until 5 expect-text Canvas/Counter 2/9") holds
//   monkey SECONDS SEED: random remote keys for SECONDS of app time, played by the program's
//     own monkey (see TourPlayer::SetAgentFactory); the tour goes on once it is done
// '#' starts a comment; blank lines are skipped. Keys are platform key names ("Down", "Return").

#include <string>
#include <vector>

#include "platform/Input.h"
#include "platform/Result.h"

namespace platform {

struct TourCommand {
  enum class Kind { Wait, Press, Tap, Hold, Mouse, Click, Screenshot, ExpectActive, ExpectHidden, ExpectText, ExpectFocus, ExpectVisible, ExpectClear, ExpectColor, ExpectExit, WaitFor, WaitVisible, WaitFocus, WaitUntil, Monkey, Quit };
  Kind kind;
  int line = 0;
  double seconds = 0;
  KeyCode key = KeyCode::None;
  Vec2 position;
  std::string path;  // screenshot file, node path
  std::string text;  // expected text
  Color color;       // expected colour
  unsigned long long seed = 0;  // monkey: its random sequence
  Kind until = Kind::Quit;      // wait-until: the expectation waited for (path, text, colour as it has them)
};

class TourScript {
 public:
  // Every bad line is an error naming its number.
  static Result<TourScript> Parse(const std::string& text, const std::string& name = "tour");
  static Result<TourScript> Load(const std::string& path);
  const std::vector<TourCommand>& commands() const { return commands_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<TourCommand> commands_;
};

}  // namespace platform
