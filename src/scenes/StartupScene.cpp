#include "scenes/StartupScene.h"

#include "json/JsonData.h"
#include "json/JsonException.h"
#include "json/JsonMapper.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/scene/SceneReader.h"

namespace {

using JsonMapper_1_0::JsonData;

// Empties the values but keeps their keys, at any depth of nested objects and arrays.
void DropClips(JsonData& v) {
  if (v.IsObject()) {
    for (auto& [key, value] : v.ObjectValue) {
      if (key == "clip" || key == "_clip_gengxin") value = JsonData();
      else DropClips(value);
    }
  } else if (v.IsArray()) {
    for (auto& item : v.ArrayValue) DropClips(item);
  }
}

// On screen from the scene's first frame: decoded on the workers from the moment the scene is
// registered, and waited for (briefly) by that frame, so the logo does not pop in a frame late.
// The scene's other pictures are shown later and come as they are decoded.
constexpr const char* kFirstPictures[] = {"startup/logo"};
// How long the first frame waits for them at most.
constexpr int kFirstPicturesWaitMs = 250;

}  // namespace

void StartupScene::Register(platform::App& app) {
  for (const char* name : kFirstPictures) platform::Resources::DecodeAhead(name);
  app.RegisterScene(kName, &StartupScene::Build);
}

std::string StartupScene::Build(platform::Node& root) {
  auto text = platform::Resources::LoadScene(kName);
  if (!text) return "StartupScene: " + text.error();
  auto holder = platform::Node::Create(kName);
  platform::Status read = platform::scene::SceneReader::Read(text.value(), kName, *holder);
  if (!read) {
    platform::Log::Warning("StartupScene: opening without sounds: " + read.error());
    try {
      auto json = JsonMapper_1_0::JsonMapper::ToObject<JsonData>(text.value());
      DropClips(json);
      holder = platform::Node::Create(kName);
      read = platform::scene::SceneReader::Read(JsonMapper_1_0::JsonMapper::ToJson(json), kName, *holder);
    } catch (const JsonMapper_1_0::JsonException& e) {
      read = platform::Status::Fail(e.what());
    }
  }
  if (!read) return "StartupScene: " + read.error();
  platform::Resources::AwaitAhead(kFirstPicturesWaitMs);
  // Read detached, so nothing wakes before every reference is in place.
  while (holder->childCount() > 0) root.AdoptChild(holder->GetChild(0)->Detach());
  return "";
}
