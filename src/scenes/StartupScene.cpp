/*
 * Builds the startup scene from its resource text, reading it into a detached holder node and then
 * moving the finished children under the root. When the first read fails, a second is made with
 * the sound clip references emptied, so that a missing sound does not keep the scene closed. An
 * error that remains after that is returned as text.
 */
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

}  // namespace

void StartupScene::Register(platform::App& app) { app.RegisterScene(kName, &StartupScene::Build); }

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
      // The failed read may have left nodes behind, so the second one gets a fresh holder.
      holder = platform::Node::Create(kName);
      read = platform::scene::SceneReader::Read(JsonMapper_1_0::JsonMapper::ToJson(json), kName, *holder);
    } catch (const JsonMapper_1_0::JsonException& e) {
      read = platform::Status::Fail(e.what());
    }
  }
  if (!read) return "StartupScene: " + read.error();
  // Read detached, so nothing wakes before every reference is in place.
  while (holder->childCount() > 0) root.AdoptChild(holder->GetChild(0)->Detach());
  return "";
}
