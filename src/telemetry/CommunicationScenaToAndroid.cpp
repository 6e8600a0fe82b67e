/*
 * Passes application events on to the Android activity: each function sends one method name and
 * its arguments through the bridge. Maps travel as one JSON text, built by a shared helper before
 * the call is logged or sent. No state is kept here, so the order of calls is left to the caller.
 * The video commands and HideView go straight to the bridge, while the other functions write a log
 * line first.
 */
#include "telemetry/CommunicationScenaToAndroid.h"

#include "json/JsonMapper.h"
#include "platform/AndroidBridge.h"
#include "platform/Log.h"

using platform::AndroidBridge;
using platform::Log;

namespace {

// Shared by the three events that carry a map, so the activity receives the same text form from
// each of them.
std::string DictJson(const CommunicationScenaToAndroid::Dict& dict) {
  return JsonMapper_1_0::JsonMapper::ToJson(dict);
}

}  // namespace

// The quoted name is what crosses the bridge; renaming the C++ function must not change it.
void CommunicationScenaToAndroid::PlayVideo(const std::string& str) { AndroidBridge::CallActivity("PlayVideo", {str}); }

void CommunicationScenaToAndroid::PauseVideo(const std::string& str) { AndroidBridge::CallActivity("PauseVideo", {str}); }

void CommunicationScenaToAndroid::ContinueVideo(const std::string& str) {
  AndroidBridge::CallActivity("ContinueVideo", {str});
}

void CommunicationScenaToAndroid::HideView() { AndroidBridge::CallActivity("HideView", {}); }

void CommunicationScenaToAndroid::Login(const std::string& thridPartyName, const std::string& userID) {
  Log::Info("调用Android登录接口---------------- " + userID);
  AndroidBridge::CallActivity("Login", {thridPartyName, userID});
}

void CommunicationScenaToAndroid::Logout() {
  Log::Info("调用Android登出接口----------------");
  AndroidBridge::CallActivity("Logout", {});
}

void CommunicationScenaToAndroid::OnEventTwoParameter(const std::string& first, const std::string& second) {
  Log::Info("调用Android两个参数的接口----------------");
  AndroidBridge::CallActivity("OnEventTwoParameter", {first, second});
}

void CommunicationScenaToAndroid::OnEventOneParameterAndJson(const std::string& event, const Dict& dict) {
  // The JSON is made first: a map the writer refuses never produces a half-logged call.
  std::string json = DictJson(dict);
  Log::Info("调用Android一个参数和Json的接口----------------event:" + event);
  // Writes one line per entry, so an empty map leaves just the event line above.
  for (const auto& [key, value] : dict) Log::Info("key:" + key + "  value:" + value);
  AndroidBridge::CallActivity("OnEventOneParameterAndJson", {event, json});
}

void CommunicationScenaToAndroid::OnEventTwoParameterAndJson(const std::string& first, const std::string& second,
                                                             const Dict& dict) {
  // Converted before the log line for the same reason as in OnEventOneParameterAndJson.
  std::string json = DictJson(dict);
  Log::Info("调用Android两个参数和Json的接口----------------");
  AndroidBridge::CallActivity("OnEventTwoParameterAndJson", {first, second, json});
}

void CommunicationScenaToAndroid::StartLevel(const std::string& level) {
  Log::Info("调用Android开始关卡接口---------------- " + level);
  AndroidBridge::CallActivity("StartLevel", {level});
}

void CommunicationScenaToAndroid::FinishLevel(const std::string& level) {
  Log::Info("调用Android完成关卡接口---------------- " + level);
  AndroidBridge::CallActivity("FinishLevel", {level});
}

void CommunicationScenaToAndroid::FailLevel(const std::string& level) {
  Log::Info("调用Android失败关卡接口---------------- " + level);
  AndroidBridge::CallActivity("FailLevel", {level});
}

void CommunicationScenaToAndroid::OnEventValue(const std::string& eventID, const Dict& dict, int du) {
  std::string json = DictJson(dict);
  Log::Info("调用Android计数接口----------------");
  // du crosses as an int after two texts, so the receiver's parameters must keep this order and
  // these types.
  AndroidBridge::CallActivity("OnEventValue", {eventID, json, du});
}
