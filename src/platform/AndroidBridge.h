#pragma once
// AndroidBridge: calls a method of the host's Android activity by name, with text and 32-bit
// integer arguments in order. A desktop build has no activity: every call is appended as one
// JSON line {"method":NAME,"args":[...]} to "<data>/android-bridge.jsonl", so tours and tests
// can see exactly what the Android side would have received. The file is private to its owner
// (it carries the learner's account id) and rotates at kDesktopLogMaxBytes into
// "android-bridge.jsonl.1".
//
// Failures are not caught here: a call that cannot be delivered throws std::runtime_error and
// the caller decides what it costs.

#include <string>
#include <variant>
#include <vector>

namespace platform {

class AndroidBridge {
 public:
  using Arg = std::variant<std::string, int>;
  static constexpr long long kDesktopLogMaxBytes = 4LL << 20;

  static void CallActivity(const std::string& method, const std::vector<Arg>& args);

  // The desktop stand-in's file: the data directory of the run-time settings.
  static std::string DesktopLogPath();
  // The JSON line written for one call, without the line feed.
  static std::string DesktopLine(const std::string& method, const std::vector<Arg>& args);
};

}  // namespace platform
