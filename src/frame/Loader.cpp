#include "frame/Loader.h"

#include "frame/OrrGlobal3.h"
#include "frame/OrrGlobal3_OTT.h"
#include "navigation/NavigationComponents.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/scene/ComponentRegistry.h"
#include "platform/scene/SceneReader.h"

void Loader::RegisterComponents() {
  OTTUtils_1_0::NavigationComponents::Register();
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<OrrGlobal3>("OrrGlobal3");
  r.Register<OrrGlobal3_OTT>("OrrGlobal3_OTT");
}

platform::Status Loader::BeforeSceneLoad(platform::App* app) {
  if (!app) app = platform::App::Current();
  if (!app) return platform::Status::Fail("Loader.BeforeSceneLoad: no running App");
  RegisterComponents();
  auto text = platform::Resources::LoadScene("OrrGlobal3");
  if (!text) return platform::Status::Fail("Loader.BeforeSceneLoad: " + text.error());
  // Read detached, so nothing wakes before every reference is in place.
  auto holder = platform::Node::Create("OrrGlobal3");
  platform::Status read = platform::scene::SceneReader::Read(text.value(), "OrrGlobal3", *holder);
  if (!read) return platform::Status::Fail("Loader.BeforeSceneLoad: " + read.error());
  while (holder->childCount() > 0) {
    auto node = holder->GetChild(0)->SetParent(nullptr);
    app->sceneRoot()->AdoptChild(std::move(node));
  }
  return platform::Ok();
}
