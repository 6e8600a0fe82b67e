/*
 * Binds component names used in scene files to their C++ types in the shared registry; the strings
 * must match the scene data, and HomeScene goes by "RootScene", not its class name.
 */
#include "scenes/SceneComponents.h"

#include "platform/scene/ComponentRegistry.h"
#include "scenes/DestroyOnDisable.h"
#include "scenes/HomeScene.h"
#include "scenes/Loading.h"
#include "scenes/Logo.h"
#include "scenes/TG_Controller.h"
#include "scenes/YHXY_Controller.h"

void SceneComponents::Register() {
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<Logo>("Logo");
  r.Register<Loading>("Loading");
  r.Register<HomeScene>("RootScene");
  r.Register<TG_Controller>("TG_Controller");
  r.Register<YHXY_Controller>("YHXY_Controller");
  r.Register<DestroyOnDisable>("DestroyOnDisable");
}
