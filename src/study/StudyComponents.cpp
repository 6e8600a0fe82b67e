/*
 * Enters the study component types in the shared component registry, each keyed by its class name
 * as text, so renaming a class here must not change the string that scene files use.
 */
#include "study/StudyComponents.h"

#include "platform/scene/ComponentRegistry.h"
#include "study/BtnEvent.h"
#include "study/DK_Controller.h"
#include "study/Data_Controller.h"
#include "study/PauseMark.h"
#include "study/ShuoYiShuo.h"
#include "study/XK_Controller.h"

namespace RootScene {

void StudyComponents::Register() {
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<Data_Controller>("Data_Controller");
  r.Register<DK_Controller>("DK_Controller");
  r.Register<XK_Controller>("XK_Controller");
  r.Register<BtnEvent>("BtnEvent");
  r.Register<PauseMark>("PauseMark");
  r.Register<ShuoYiShuo>("ShuoYiShuo");
}

}  // namespace RootScene
