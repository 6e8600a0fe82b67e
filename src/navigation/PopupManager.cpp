/*
 * Open panels sit in a stack sorted by priority and then by opening order, and each panel's
 * navigator is attached to the input hub with a matching priority. The static calls look up the
 * registered instance and forward to the underscore methods; without an instance they log an error
 * and do nothing more. Closing removes the entry first and then runs Close on a copy of it. Update
 * turns a released Back key into a close of the top panel, unless a callback is set.
 */
#include "navigation/PopupManager.h"

#include <algorithm>

#include "frame/OrrGlobal3.h"
#include "navigation/DummyNavi.h"
#include "navigation/MultiInputHelper.h"
#include "platform/Log.h"

namespace OTTUtils_1_0 {

using platform::Log;
using platform::Node;
using platform::Object;
using platform::Ref;

PopupManager* PopupManager::GetInstance() { return dynamic_cast<PopupManager*>(OrrGlobal3::OrrGet("PopupManager")); }

namespace {
PopupManager* Instance(const char* what) {
  PopupManager* pm = PopupManager::GetInstance();
  if (!pm) Log::Error(std::string("PopupManager.") + what + ": no popup stack registered");
  return pm;
}
}  // namespace

int PopupManager::GetCount() {
  PopupManager* pm = Instance("GetCount");
  return pm ? pm->_GetCount() : 0;
}

void PopupManager::ShowPopup(Node* trans) {
  if (PopupManager* pm = Instance("ShowPopup")) pm->_ShowPopup(trans);
}

void PopupManager::HidePopup(const PopupReason& reason) {
  if (PopupManager* pm = Instance("HidePopup")) pm->_HidePopup(reason);
}

void PopupManager::HidePopup(Node* trans, const PopupReason& reason) {
  if (PopupManager* pm = Instance("HidePopup")) pm->_HidePopup(trans, reason);
}

bool PopupManager::CanHide(bool is_back) {
  PopupManager* pm = Instance("CanHide");
  return pm && pm->_CanHide(is_back);
}

void PopupManager::_ShowPopup(Node* trans) {
  if (!trans) {
    Log::Warning("ShowPopup: no panel");
    return;
  }
  PopupItem entry;
  entry.trans = trans;
  entry.navi = trans->GetComponent<ICursorNavi>();
  entry.popup = trans->GetComponent<IPopup>();
  if (!entry.navi) entry.navi = trans->AddComponent<DummyNavi>();
  entry.navi_alive = Ref<Object>(dynamic_cast<Object*>(entry.navi));
  if (entry.popup) entry.popup_alive = Ref<Object>(dynamic_cast<Object*>(entry.popup));

  // A panel nobody can reach with the remote is not opened at all.
  auto* mih = dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper"));
  if (!mih) {
    Log::Error("ShowPopup: no input hub registered; " + trans->Path() + " is not opened");
    return;
  }
  if (entry.popup) {
    int priority = entry.popup->GetPriority();
    // The navigator is attached before OnShow, because Popup's OnShow moves the focus through it.
    mih->AttachNavi(entry.navi, priority, -1);
    entry.priority = priority;
    entry.popup->OnShow();
  } else {
    mih->AttachNavi(entry.navi, 0, -1);
  }
  _popup_stack.push_back(entry);
  trans->SetActive(true);
  // The places break ties, as std::sort is not stable. A panel of priority 5 opened over 0 and 10
  // lands between them, so the 10 stays on top and is the next to close.
  for (size_t i = 0; i < _popup_stack.size(); ++i) _popup_stack[i].index = static_cast<int>(i);
  std::sort(_popup_stack.begin(), _popup_stack.end(), [](const PopupItem& a, const PopupItem& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.index < b.index;
  });
}

// The callers have already taken the entry off the stack, so OnHide may open or close other panels
// without disturbing this one. The navigator is detached before OnHide, so by then the hub has
// already activated the next one.
void PopupManager::Close(PopupItem entry, const PopupReason& reason) {
  if (Node* n = entry.trans.get()) n->SetActive(false);
  if (entry.navi_alive)
    if (auto* mih = dynamic_cast<MultiInputHelper*>(OrrGlobal3::OrrGet("MultiInputHelper")))
      mih->DetachNavi(entry.navi);
  if (entry.popup && entry.popup_alive) entry.popup->OnHide(reason);
}

void PopupManager::_HidePopup(const PopupReason& reason) {
  if (_popup_stack.empty()) {
    Log::Warning("Popup stack empty");
    return;
  }
  PopupItem entry = _popup_stack.back();
  _popup_stack.pop_back();
  Close(entry, reason);
}

void PopupManager::_HidePopup(Node* trans, const PopupReason& reason) {
  // Searching from the top closes the latest entry if the same panel was opened twice.
  for (auto it = _popup_stack.rbegin(); it != _popup_stack.rend(); ++it) {
    if (it->trans.raw() == trans && it->trans) {
      PopupItem entry = *it;
      // A reverse iterator's base() points one element past it, so next(it).base() is the element
      // itself.
      _popup_stack.erase(std::next(it).base());
      Close(entry, reason);
      return;
    }
  }
  Log::Warning("Popup not found");
}

bool PopupManager::_CanHide(bool is_back) const {
  if (_popup_stack.empty()) return false;
  const PopupItem& top = _popup_stack.back();
  // PreventBack only holds off the Back key; other callers may close the panel regardless.
  if (is_back && top.popup && top.popup_alive) return !top.popup->PreventBack();
  return true;
}

void PopupManager::DefaultBack() {
  if (_CanHide(true)) _HidePopup(std::nullopt);
}

void PopupManager::OnBackKey() {
  // A set callback replaces the default entirely, so no panel closes unless the callback sees to
  // it.
  if (_cb_back) {
    _cb_back();
    return;
  }
  DefaultBack();
}

Node* PopupManager::Top() const { return _popup_stack.empty() ? nullptr : _popup_stack.back().trans.get(); }

void PopupManager::Update() {
  if (MultiInputHelper::GetKeyUp(MultiInputHelper::BACK_KEYS)) OnBackKey();
}

}  // namespace OTTUtils_1_0
