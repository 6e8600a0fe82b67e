/*
 * Runs the scripted server's two routes, one for reads and one for writes, and points the client's
 * settings and session token at it. Route handlers and the test's own calls share the held key,
 * refused keys and two logs, all under one mutex. Settings and token are process-wide, and the
 * destructor clears only the token.
 */
#include "study/KeyValuePeer.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"
#include "service/ServiceProcess.h"
#include "services/CacheHelper.h"
#include "services/ScriptedPeer.h"

namespace study_test {

namespace {

const service_test::ServiceProcess& TlsSource() {
  // The service makes its TLS files as it starts; it is stopped at once, so that no service
  // outlives the test program, and its files are kept until the program ends.
  static const auto service = [] {
    auto s = std::make_unique<service_test::ServiceProcess>();
    s->Start();
    s->Stop();
    return s;
  }();
  return *service;
}

}  // namespace

KeyValuePeer::KeyValuePeer() {
  const auto& tls = TlsSource();
  peer_ = std::make_unique<services_test::ScriptedPeer>(tls.DataDir() + "/tls");
  auto& s = peer_->server();
  s.Post("/ott/v1/get_key_data", [this](const httplib::Request& req, httplib::Response& res) {
    std::string key = nlohmann::json::parse(req.body).value("key", "");
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex while it sleeps, so Release can get in. With "a" held, a read of
    // "b" passes at once.
    released_.wait(lock, [&] { return held_ != key; });
    // Logged after the wait, so a held key is missing from Answered until it is let go; refused
    // reads are logged too.
    answered_.push_back(key);
    if (refused_.count(key)) res.status = 403;
    res.set_content("", "text/plain");
  });
  s.Post("/ott/v1/set_key_data", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body);
    std::lock_guard lock(mutex_);
    writes_.emplace_back(body.value("key", ""), body.value("data", ""));
    res.set_content("{}", "application/json");
  });
  int port = peer_->Start();
  platform::Settings settings = platform::Settings::Current();
  settings.service_host = "127.0.0.1:" + std::to_string(port);
  settings.ca_file = tls.CaPath();
  platform::Settings::SetCurrent(settings);
  CacheHelper::s_session_token = std::string("peer-session");
}

KeyValuePeer::~KeyValuePeer() {
  // Wakes a handler still waiting on a held key before the server is taken down.
  Release();
  CacheHelper::s_session_token.reset();
  // Reset by hand because peer_ is declared first and would otherwise be destroyed last, after the
  // mutex and lists its handlers use.
  peer_.reset();
}

void KeyValuePeer::Hold(const std::string& key) {
  std::lock_guard lock(mutex_);
  held_ = key;
}

void KeyValuePeer::Release() {
  {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  released_.notify_all();
}

void KeyValuePeer::Refuse(const std::string& key) {
  std::lock_guard lock(mutex_);
  refused_.insert(key);
}

std::vector<std::string> KeyValuePeer::Answered() {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::vector<std::pair<std::string, std::string>> KeyValuePeer::Writes() {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace study_test
