#include "frame/OrrGlobal3_OTT.h"

#include "platform/App.h"
#include "platform/EventSystem.h"
#include "platform/Log.h"
#include "platform/rx/FrameStreams.h"

using platform::Log;
using platform::Node;
using platform::Object;

Object* OrrGlobal3_OTT::OrrSet(const std::string&, Object*) { return nullptr; }

Object* OrrGlobal3_OTT::OrrGet(const std::string& key) {
  if (key == "views") return _popups.get();
  if (key == "MultiInputHelper") return _mih.get();
  if (key == "PopupManager") return _pm.get();
  if (key == "Cursor") return _mih ? _mih->_cursor.get() : nullptr;
  return nullptr;
}

Object* OrrGlobal3_OTT::OrrDo(const std::string& key, Object*, Callback cb) {
  if (key == "Reset") Reset();
  else if (key == "Error") ShowError(std::move(cb));
  return nullptr;
}

void OrrGlobal3_OTT::Start() {
  if (s_start_force_quit_watch) s_start_force_quit_watch(*this);
  Reset();
}

void OrrGlobal3_OTT::Reset() {
  platform::App* app = node()->app();
  if (!app) return;
  platform::EventSystem* own = _mih ? _mih->_event_system.get() : nullptr;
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
