/*
 * Keeps a navigator's hub link, active flag and cursor wish, and passes each change of that wish
 * to the hub.
 */
#include "navigation/CursorNaviBase.h"

#include "navigation/MultiInputHelper.h"
#include "platform/Node.h"

namespace OTTUtils_1_0 {

void CursorNaviBase::OnAttach(MultiInputHelper* mih) { _mih = mih; }

void CursorNaviBase::OnDetach() {
  _is_active = false;
  _mih = nullptr;
}

void CursorNaviBase::SetActive(bool is_active) { _is_active = is_active; }

bool CursorNaviBase::IsCursorVisible() { return _is_visible; }

// The flag is stored before the hub syncs, so IsCursorVisible already gives the new answer;
// without a hub, the wish is just remembered.
void CursorNaviBase::ShowCursor() {
  _is_visible = true;
  if (_mih) _mih->SyncCursor(0);
}

void CursorNaviBase::HideCursor(float delay) {
  _is_visible = false;
  if (_mih) _mih->SyncCursor(delay);
}

std::string CursorNaviBase::NaviName() const {
  return TypeName() + "(" + (node() ? node()->Path() : std::string("?")) + ")";
}

void CursorNaviBase::DetachFromHub() {
  if (MultiInputHelper* mih = _mih.get()) mih->DetachNavi(this);
}

}  // namespace OTTUtils_1_0
