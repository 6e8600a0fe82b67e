#pragma once
// CommunicationScenaToAndroid: the one place the application calls the host's Android activity —
// analytics events (login, logout, levels, named events with a map of texts) and the video view
// commands. Stateless; every call is synchronous and writes its debug-log line before calling.
// Nothing is caught: a call that cannot be delivered throws to the caller.

#include <string>

#include "json/OrderedMap.h"

class CommunicationScenaToAndroid {
 public:
  using Dict = JsonMapper_1_0::OrderedMap<std::string, std::string>;

  static void PlayVideo(const std::string& str);
  static void PauseVideo(const std::string& str);
  static void ContinueVideo(const std::string& str);
  static void HideView();
  static void Login(const std::string& thridPartyName, const std::string& userID);
  static void Logout();
  static void OnEventTwoParameter(const std::string& first, const std::string& second);
  static void OnEventOneParameterAndJson(const std::string& event, const Dict& dict);
  static void OnEventTwoParameterAndJson(const std::string& first, const std::string& second, const Dict& dict);
  static void StartLevel(const std::string& level);
  static void FinishLevel(const std::string& level);
  static void FailLevel(const std::string& level);
  static void OnEventValue(const std::string& eventID, const Dict& dict, int du);
};
