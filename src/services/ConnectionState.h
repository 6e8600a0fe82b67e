#pragma once
// ConnectionState: whether the TV is working without the service. A start whose packages came
// from the copies verified earlier, or a session that could not be resumed for want of the
// service, marks it offline; the next exchange the service answers marks it online again.
// Screens watch the changes to tell the learner and to go back online by themselves.

#include <string>

#include "platform/rx/Observable.h"

class ConnectionState {
 public:
  static bool IsOffline();
  // Both only report a change: repeating the current state is silent.
  static void MarkOffline(const std::string& why);
  static void MarkOnline();
  // True when the TV went offline, false when it came back; the current state first.
  static platform::rx::Observable<bool> Changes();
  // As at the start of a run: online, nobody watching.
  static void Reset();
};
