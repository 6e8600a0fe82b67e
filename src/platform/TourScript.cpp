/*
 * Turns the text of a tour into a list of commands, one for each line that is neither blank nor a
 * comment. Parse splits a line into words, picks a branch by the first and fills one TourCommand
 * from the others; the first bad line ends the parse with an error giving name and line number.
 * Paths and texts that may hold spaces are cut from the line itself, because the split loses their
 * spacing. wait-until runs Parse again on the rest of its line, and Load passes a file's text to
 * Parse with its path as the name.
 */
#include "platform/TourScript.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "platform/Resources.h"

namespace platform {
namespace {

// Also drops the "\r" that getline leaves on lines ending in CR LF.
std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  // A blank string has no first character to keep, and substr would throw on npos.
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// "nan" and "inf" read as numbers but mean no time or place a tour could reach.
bool ParseNumber(const std::string& s, double& out) {
  // The number must fill the whole word: "3s" stops at the "s" and is refused, and an empty word
  // gives an error.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

Result<TourScript> TourScript::Parse(const std::string& text, const std::string& name) {
  TourScript script;
  script.name_ = name;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Counted before blank lines and comments are skipped, so the number matches the line in the
    // file.
    ++number;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // Elsewhere '#' ends the command; an expected text keeps it (wait-until's expectation reads its own).
    if (line.rfind("expect-text", 0) != 0 && line.rfind("wait-until", 0) != 0)
      if (size_t hash = line.find('#'); hash != std::string::npos) line = Trim(line.substr(0, hash));
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    auto fail = [&](const std::string& why) {
      return Result<TourScript>::Fail(name + ":" + std::to_string(number) + ": " + why);
    };
    TourCommand c{};
    // Only a starting value: each branch that accepts the line sets its own kind.
    c.kind = TourCommand::Kind::Quit;
    c.line = number;
    auto key = [&](const std::string& k) -> bool {
      auto code = KeyCodeFromName(k);
      if (!code) return false;
      c.key = *code;
      return true;
    };
    auto point = [&]() -> bool {
      double x, y;
      if (args.size() != 2 || !ParseNumber(args[0], x) || !ParseNumber(args[1], y)) return false;
      c.position = {static_cast<float>(x), static_cast<float>(y)};
      return true;
    };
    if (verb == "wait") {
      c.kind = TourCommand::Kind::Wait;
      // Zero is allowed here, unlike in the other timed commands, and still lets a frame pass.
      if (args.size() != 1 || !ParseNumber(args[0], c.seconds) || c.seconds < 0)
        return fail("wait needs a number of seconds");
    } else if (verb == "press" || verb == "tap") {
      c.kind = verb == "press" ? TourCommand::Kind::Press : TourCommand::Kind::Tap;
      if (args.size() != 1 || !key(args[0])) return fail(verb + " needs a key name");
    } else if (verb == "hold") {
      c.kind = TourCommand::Kind::Hold;
      if (args.size() != 2 || !key(args[0]) || !ParseNumber(args[1], c.seconds) || c.seconds <= 0)
        return fail("hold needs a key name and seconds");
    } else if (verb == "mouse" || verb == "click") {
      c.kind = verb == "mouse" ? TourCommand::Kind::Mouse : TourCommand::Kind::Click;
      if (!point()) return fail(verb + " needs X and Y");
    } else if (verb == "screenshot") {
      c.kind = TourCommand::Kind::Screenshot;
      if (args.size() != 1) return fail("screenshot needs one file name");
      c.path = args[0];
    } else if (verb == "expect-active" || verb == "expect-hidden") {
      c.kind = verb == "expect-active" ? TourCommand::Kind::ExpectActive : TourCommand::Kind::ExpectHidden;
      if (args.size() != 1) return fail(verb + " needs a node path");
      c.path = args[0];
    } else if (verb == "expect-focus" || verb == "expect-visible" || verb == "expect-clear") {
      c.kind = verb == "expect-focus"     ? TourCommand::Kind::ExpectFocus
               : verb == "expect-visible" ? TourCommand::Kind::ExpectVisible
                                          : TourCommand::Kind::ExpectClear;
      // The path is the rest of the line: node names may hold spaces ("Scroll View").
      if (args.empty()) return fail(verb + " needs a node path");
      // Cut from the line, not joined from the words, so the spaces inside a name stay as written.
      c.path = Trim(std::string_view(line).substr(verb.size()));
    } else if (verb == "expect-exit") {
      c.kind = TourCommand::Kind::ExpectExit;
      if (args.size() != 1 || !ParseNumber(args[0], c.seconds) || c.seconds <= 0)
        return fail("expect-exit needs a number of seconds");
    } else if (verb == "wait-for" || verb == "wait-visible" || verb == "wait-focus") {
      c.kind = verb == "wait-for"       ? TourCommand::Kind::WaitFor
               : verb == "wait-visible" ? TourCommand::Kind::WaitVisible
                                        : TourCommand::Kind::WaitFocus;
      if (args.size() < 2 || !ParseNumber(args.back(), c.seconds) || c.seconds <= 0)
        return fail(verb + " needs a node path and a number of seconds");
      // The path may hold spaces: it is everything before the seconds.
      std::string rest = Trim(std::string_view(line).substr(verb.size()));
      // From "Menu/Scroll View 5" this cuts at the last blank and keeps "Menu/Scroll View". Two or
      // more words are certain by now, so there is a blank to find.
      c.path = Trim(std::string_view(rest).substr(0, rest.find_last_of(" \t")));
    } else if (verb == "expect-color") {
      c.kind = TourCommand::Kind::ExpectColor;
      // The path may hold spaces: it is everything before the three numbers.
      double rgb[3];
      if (args.size() < 4) return fail("expect-color needs a node path and R G B");
      for (int k = 0; k < 3; ++k)
        if (!ParseNumber(args[args.size() - 3 + k], rgb[k]) || rgb[k] < 0 || rgb[k] > 255)
          return fail("expect-color needs R G B from 0 to 255");
      std::string rest = Trim(std::string_view(line).substr(verb.size()));
      // Each turn drops one number from the end: "Bar/Fill 255 0 0" becomes "Bar/Fill 255 0", then
      // "Bar/Fill 255", then "Bar/Fill".
      for (int k = 0; k < 3; ++k) rest = Trim(std::string_view(rest).substr(0, rest.find_last_of(" \t")));
      c.path = rest;
      // Scaled to the 0 to 1 range that Check compares with, so 51 becomes 0.2.
      c.color = {static_cast<float>(rgb[0] / 255), static_cast<float>(rgb[1] / 255), static_cast<float>(rgb[2] / 255), 1};
    } else if (verb == "expect-text") {
      c.kind = TourCommand::Kind::ExpectText;
      if (args.empty()) return fail("expect-text needs a node path and a text");
      // The path is a single word here, as the text begins right after it; a node name with spaces
      // would spill into the text.
      c.path = args[0];
      // The text is the rest of the line, spaces kept; quotes around it are dropped.
      std::string rest = Trim(std::string_view(line).substr(line.find(args[0], verb.size()) + args[0].size()));
      // The size test keeps a lone quote from counting as both ends. Since trimming came first,
      // quotes are the way to expect a text with blanks at its ends, and "" expects an empty one.
      if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
      c.text = rest;
    } else if (verb == "monkey") {
      c.kind = TourCommand::Kind::Monkey;
      // The conditional gives a temporary string whose life the reference extends, so the pointers
      // handed to from_chars stay valid through the checks. With a wrong number of words the seed
      // is empty, and the line is refused below.
      const std::string& seed = args.size() == 2 ? args[1] : std::string();
      auto [end, ec] = std::from_chars(seed.data(), seed.data() + seed.size(), c.seed);
      if (args.size() != 2 || !ParseNumber(args[0], c.seconds) || c.seconds <= 0 || ec != std::errc() ||
          end != seed.data() + seed.size())
        return fail("monkey needs seconds and a seed (a whole number)");
    } else if (verb == "wait-until") {
      // The rest of the line is an expectation, read as it would be on a line of its own.
      double seconds = 0;
      if (args.size() < 2 || !ParseNumber(args[0], seconds) || seconds <= 0)
        return fail("wait-until needs a number of seconds and an expectation");
      // The search starts after the verb and resumes behind the seconds: "wait-until 5
      // expect-active Menu" leaves "expect-active Menu".
      std::string rest = Trim(std::string_view(line).substr(line.find(args[0], verb.size()) + args[0].size()));
      // The rest is one line, so it holds one command at most, and none if it starts with "#",
      // hence the size check below. Its error text is replaced by this command's own.
      auto inner = Parse(rest, name);
      const auto expectation = [](TourCommand::Kind k) {
        using K = TourCommand::Kind;
        // Only kinds that Check can judge at once are let in, which shuts out a nested wait-until
        // and expect-exit.
        return k == K::ExpectActive || k == K::ExpectHidden || k == K::ExpectText || k == K::ExpectFocus || k == K::ExpectVisible ||
               k == K::ExpectClear || k == K::ExpectColor;
      };
      if (!inner || inner.value().commands().size() != 1 || !expectation(inner.value().commands()[0].kind))
        return fail("wait-until needs a number of seconds and an expectation");
      c = inner.value().commands()[0];
      // Saved before the kind is overwritten, as Unmet needs it to know what to check. The line is
      // set again too, because the inner Parse counted from 1.
      c.until = c.kind;
      c.kind = TourCommand::Kind::WaitUntil;
      c.line = number;
      c.seconds = seconds;
    } else if (verb == "quit") {
      c.kind = TourCommand::Kind::Quit;
      if (!args.empty()) return fail("quit takes nothing");
    } else {
      return fail("unknown command \"" + verb + "\"");
    }
    script.commands_.push_back(std::move(c));
  }
  // TourPlayer counts the tour as finished once expect-exit begins, so lines after it would never
  // run. Writing the bound as i + 1 leaves out the last command and keeps an empty script from
  // wrapping below zero.
  for (size_t i = 0; i + 1 < script.commands_.size(); ++i)
    if (script.commands_[i].kind == TourCommand::Kind::ExpectExit)
      return Result<TourScript>::Fail(name + ":" + std::to_string(script.commands_[i].line) +
                                      ": expect-exit must be the tour's last command");
  return script;
}

Result<TourScript> TourScript::Load(const std::string& path) {
  auto text = Resources::ReadFile(path);
  if (!text) return Result<TourScript>::Fail("tour " + path + ": " + text.error());
  // The path serves as the name, so errors from the parse and from the player begin with the file
  // and its line.
  return Parse(text.value(), path);
}

}  // namespace platform
