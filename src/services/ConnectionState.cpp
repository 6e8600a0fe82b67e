/*
 * Keeps one process-wide offline flag and mirrors it into a replaying stream, so a late subscriber
 * hears the current state at once.
 */
#include "services/ConnectionState.h"

#include "platform/Log.h"
#include "platform/rx/Subject.h"

namespace {

bool g_offline = false;

platform::rx::ReplayLatestSubject<bool>& Stream() {
  static auto* subject = [] {
    auto* s = new platform::rx::ReplayLatestSubject<bool>();
    s->OnNext(false);
    return s;
  }();
  return *subject;
}

}  // namespace

bool ConnectionState::IsOffline() { return g_offline; }

void ConnectionState::MarkOffline(const std::string& why) {
  if (g_offline) return;
  // The flag changes before the event goes out, so a handler that asks IsOffline() already reads
  // the new state.
  g_offline = true;
  platform::Log::Warning("offline: " + why);
  Stream().OnNext(true);
}

void ConnectionState::MarkOnline() {
  if (!g_offline) return;
  g_offline = false;
  platform::Log::Info("online again");
  Stream().OnNext(false);
}

platform::rx::Observable<bool> ConnectionState::Changes() { return Stream().AsObservable(); }

void ConnectionState::Reset() {
  g_offline = false;
  Stream().OnNext(false);
}
