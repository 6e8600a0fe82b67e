#include "scenes/SceneComponents.h"

#include "platform/scene/ComponentRegistry.h"
#include "scenes/HomeScene.h"
#include "scenes/Loading.h"
#include "scenes/Logo.h"

void SceneComponents::Register() {
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<Logo>("Logo");
  r.Register<Loading>("Loading");
  r.Register<HomeScene>("RootScene");
}
