#include "study/StudyComponents.h"

#include "platform/scene/ComponentRegistry.h"
#include "study/BtnEvent.h"
#include "study/XK_Controller.h"

void StudyComponents::Register() {
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<XK_Controller>("XK_Controller");
  r.Register<RootScene::BtnEvent>("BtnEvent");
}
