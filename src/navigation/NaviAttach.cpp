/*
 * Joins the navigator on its own node to the input hub for the node's lifetime, looking the hub up
 * by name each time instead of keeping a pointer.
 */
#include "navigation/NaviAttach.h"

#include "frame/OrrGlobal3.h"
#include "navigation/MultiInputHelper.h"
#include "platform/Log.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

namespace {
MultiInputHelper* Hub() { return dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper")); }
}  // namespace

void NaviAttach::Start() {
  auto* navi = GetComponent<ICursorNavi>();
  if (!navi) {
    platform::Log::Warning("NaviAttach: no navigator on " + node()->Path());
    return;
  }
  if (MultiInputHelper* mih = Hub()) mih->AttachNavi(navi, _priority, -1);
}

void NaviAttach::OnDestroy() {
  auto* navi = GetComponent<ICursorNavi>();
  // The instance is tested before Hub(), so no lookup is made once the global object is gone.
  if (!navi || !OrrGlobal3::s_instance) return;
  if (MultiInputHelper* mih = Hub()) mih->DetachNavi(navi);
}

}  // namespace OTTUtils_1_0
