/*
 * Ties the type names used in scene data to the component classes, all in the one shared registry.
 */
#include "navigation/NavigationComponents.h"

#include "navigation/Cursor.h"
#include "navigation/CursorEvent.h"
#include "navigation/DummyNavi.h"
#include "navigation/DynamicNavi.h"
#include "navigation/FocusMark.h"
#include "navigation/FrameFocus.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/NaviAttach.h"
#include "navigation/NaviNeighbours.h"
#include "navigation/Popup.h"
#include "navigation/PopupManager.h"
#include "navigation/PopupOpener.h"
#include "navigation/RadioButtons.h"
#include "navigation/RowMajorNavi.h"
#include "navigation/ScrollToSelection.h"
#include "platform/scene/ComponentRegistry.h"

namespace OTTUtils_1_0 {

// A new component that scene files should name needs its include and a line here. The strings are
// what scene files refer to, so changing one breaks the scenes that use it. MultiInput is not
// listed, because the hub adds it to its own node in Awake.
void NavigationComponents::Register() {
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<MultiInputHelper>("MultiInputHelper");
  r.Register<DummyNavi>("DummyNavi");
  r.Register<RowMajorNavi>("RowMajorNavi");
  r.Register<DynamicNavi>("DynamicNavi");
  r.Register<CursorEvent>("CursorEvent");
  r.Register<FrameFocus>("FrameFocus");
  r.Register<FocusMark>("FocusMark");
  r.Register<Popup>("Popup");
  r.Register<PopupManager>("PopupManager");
  r.Register<Cursor>("Cursor");
  r.Register<ScrollToSelection>("ScrollToSelection");
  r.Register<RadioButtons>("RadioButtons");
  r.Register<NaviAttach>("NaviAttach");
  r.Register<NaviNeighbours>("NaviNeighbours");
  r.Register<PopupOpener>("PopupOpener");
}

}  // namespace OTTUtils_1_0
