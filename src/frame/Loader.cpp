#include "frame/Loader.h"

#include "frame/OrrGlobal3.h"
#include "frame/OrrGlobal3_OTT.h"
#include "json/JsonData.h"
#include "json/JsonException.h"
#include "json/JsonMapper.h"
#include "navigation/NavigationComponents.h"
#include "platform/AudioDevice.h"
#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/scene/ComponentRegistry.h"
#include "platform/scene/SceneReader.h"
#include "study/StudyComponents.h"
#include "utilities/ShaderComponents.h"

// BeforeSceneLoad calls this again after the application has done so, so registering the same name
// twice must stay harmless.
void Loader::RegisterComponents() {
  OTTUtils_1_0::NavigationComponents::Register();
  RootScene::StudyComponents::Register();
  CommonShaders_1_0::ShaderComponents::Register();
  auto& r = platform::scene::ComponentRegistry::Instance();
  r.Register<OrrGlobal3>("OrrGlobal3");
  r.Register<OrrGlobal3_OTT>("OrrGlobal3_OTT");
}

namespace {

using JsonMapper_1_0::JsonData;

// Sounds cannot be decoded without an audio output; a machine without one still gets its
// remote navigation, only silent.
void DropClips(JsonData& v) {
  // A "clip" key stays in place with an empty value; the search goes down through nested objects
  // and arrays.
  if (v.IsObject()) {
    for (auto& [key, value] : v.ObjectValue) {
      if (key == "clip") value = JsonData();
      else DropClips(value);
    }
  } else if (v.IsArray()) {
    for (auto& item : v.ArrayValue) DropClips(item);
  }
}

platform::Status ReadTemplate(const std::string& text, platform::Node& holder) {
  return platform::scene::SceneReader::Read(text, "OrrGlobal3", holder);
}

}  // namespace

platform::Status Loader::BeforeSceneLoad(platform::App* app) {
  if (!app) app = platform::App::Current();
  if (!app) return platform::Status::Fail("Loader.BeforeSceneLoad: no running App");
  RegisterComponents();
  // The crypto library sets itself up on its first digest (millions of instructions): here,
  // before the first frame, rather than in it when the logo's trace names the device.
  (void)platform::Device::DeviceId();
  auto text = platform::Resources::LoadScene("OrrGlobal3");
  if (!text) return platform::Status::Fail("Loader.BeforeSceneLoad: " + text.error());
  // Read detached, so nothing wakes before every reference is in place.
  auto holder = platform::Node::Create("OrrGlobal3");
  platform::Status read = ReadTemplate(text.value(), *holder);
  if (!read && !platform::AudioDevice::IsOpen()) {
    platform::Log::Warning("Loader.BeforeSceneLoad: no audio output; the service node is made without its sounds");
    try {
      auto json = JsonMapper_1_0::JsonMapper::ToObject<JsonData>(text.value());
      DropClips(json);
      holder = platform::Node::Create("OrrGlobal3");
      read = ReadTemplate(JsonMapper_1_0::JsonMapper::ToJson(json), *holder);
    } catch (const JsonMapper_1_0::JsonException& e) {
      read = platform::Status::Fail(e.what());
    }
  }
  if (!read) return platform::Status::Fail("Loader.BeforeSceneLoad: " + read.error());
  while (holder->childCount() > 0) {
    auto node = holder->GetChild(0)->Detach();
    app->sceneRoot()->AdoptChild(std::move(node));
  }
  return platform::Ok();
}
