/*
 * Hosts the services behind the registry: OrrGet hands out the referenced objects by key, and
 * OrrDo runs a reset or the error notice. Start describes the build, starts the watch that quits
 * after repeated Back presses, and then turns off event systems other than the input hub's. The
 * delayed steps run on timers, so they hold nodes through Ref and look again before using them.
 */
#include "frame/OrrGlobal3_OTT.h"

#include <algorithm>

#include "frame/AppConfig.h"
#include "platform/App.h"
#include "platform/EventSystem.h"
#include "platform/Log.h"
#include "platform/rx/FrameStreams.h"
#include "services/CacheHelper.h"
#include "telemetry/TraceHelper.h"

using platform::Log;
using platform::Node;
using platform::Object;

Object* OrrGlobal3_OTT::OrrSet(const std::string&, Object*) { return nullptr; }

Object* OrrGlobal3_OTT::OrrGet(const std::string& key) {
  if (key == "views") return _popups.get();
  if (key == "MultiInputHelper") return _mih.get();
  if (key == "PopupManager") return _pm.get();
  // The cursor is reached through the input hub, so without the hub it is null.
  if (key == "Cursor") return _mih ? _mih->_cursor.get() : nullptr;
  return nullptr;
}

Object* OrrGlobal3_OTT::OrrDo(const std::string& key, Object*, Callback cb) {
  if (key == "Reset") Reset();
  else if (key == "Error") ShowError(std::move(cb));
  return nullptr;
}

// Static, so that the application can call it before a service node exists; Start repeats it.
void OrrGlobal3_OTT::DescribeBuild() {
  CacheHelper::AppDescription app;
  app.tag = std::string(AppConfig::Tag);
  app.version = AppConfig::Version;
  app.channel_tag = std::string(TargetPlatformName(AppConfig::targetPlatform));
  app.platform_tag = std::string(Target_DuanName(AppConfig::target_duan));
  CacheHelper::SetAppDescription(app);
}

void OrrGlobal3_OTT::Start() {
  // The service calls and the trace batch describe this build; the watch may trace at once.
  DescribeBuild();
  // When set, this function replaces the built-in watch.
  if (s_start_force_quit_watch) s_start_force_quit_watch(*this);
  else StartForceQuitWatch();
  Reset();
}

void OrrGlobal3_OTT::StartForceQuitWatch() {
  using platform::rx::Unit;
  // Only the frame a Back key went down in is a press, so a held key counts once.
  platform::rx::Buffer(platform::rx::EveryUpdate().Select([](const long long&) {
                         return OTTUtils_1_0::MultiInputHelper::GetBackKeyDown();
                       }),
                       kForceQuitWindow)
      .Subscribe([host = platform::Ref<Node>(node())](const std::vector<bool>& frames) {
        long presses = std::count(frames.begin(), frames.end(), true);
        if (presses < kForceQuitPresses) return;
        TraceHelper::Trace("force_quit");
        // Called before the quit timer is set, which gives the flush kForceQuitDelay before Quit.
        TraceHelper::Flush();
        Node* n = host.get();
        if (!n) return;
        platform::rx::Timer(kForceQuitDelay)
            .Subscribe([](const Unit&) {
              Log::Warning("ForceQuit");
              if (platform::App* app = platform::App::Current()) app->Quit();
            })
            .AddTo(n);
      })
      .AddTo(node());
}

void OrrGlobal3_OTT::Reset() {
  platform::App* app = node()->app();
  if (!app) return;
  // Null without an input hub; every enabled event system found is then switched off.
  platform::EventSystem* own = _mih ? _mih->_event_system.get() : nullptr;
  // Collected first and changed afterwards, so no SetEnabled call runs in the middle of a walk.
  std::vector<platform::EventSystem*> found;
  for (Node* root : {app->persistentRoot(), app->sceneRoot()})
    root->Walk([&](Node& n) {
      for (auto* es : n.GetComponents<platform::EventSystem>()) found.push_back(es);
    });
  for (auto* es : found)
    if (es != own && es->enabled()) {
      Log::Info("Reset: disabling the event system on " + es->node()->Path());
      es->SetEnabled(false);
    }
}

void OrrGlobal3_OTT::ShowError(Callback cb) {
  Node* panel = _popups ? _popups->Find("Error") : nullptr;
  // A missing panel is only logged: the timer below is still set, and cb is called when it fires.
  if (!panel) Log::Error("Error notice: no \"Error\" panel under the panel container");
  else OTTUtils_1_0::PopupManager::ShowPopup(panel);
  platform::Ref<Node> panel_ref(panel);
  platform::rx::Timer(kErrorSeconds)
      .Subscribe([panel_ref, cb](const platform::rx::Unit&) {
        if (Node* p = panel_ref.get()) OTTUtils_1_0::PopupManager::HidePopup(p, std::string());
        if (cb) cb(nullptr);
      })
      .AddTo(node());
}
