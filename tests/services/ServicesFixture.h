#pragma once
// The fixture of the client-services tests: a headless App with a hand-set audio clock, a fresh
// settings store in a temporary data directory, and run-time settings pointing at a tavi-service
// (or a scripted peer) on a loopback port, trusted through the service's own CA.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/App.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "platform/rx/Observable.h"
#include "service/ServiceProcess.h"
#include "services/CacheHelper.h"
#include "services/NetworkHelper.h"

namespace services_test {

// What one subscription delivered.
template <class T>
struct Outcome {
  std::vector<T> values;
  std::optional<std::string> error;
  bool completed = false;
  bool ended() const { return completed || error.has_value(); }
};

// Log lines with the frame time at which they were written.
class TimedLogSink : public platform::LogSink {
 public:
  struct Line {
    double time;
    std::string text;
  };
  void Write(const platform::LogLine& line) override {
    platform::App* app = platform::App::Current();
    std::lock_guard lock(mutex_);
    lines_.push_back({app ? app->time() : 0.0, line.text});
  }
  // A copy: download and transfer threads log while the test reads.
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class ServicesFixture : public ::testing::Test {
 protected:
  // One reference service for the whole suite; tests that need other switches start their own.
  static void SetUpTestSuite() {
    shared_service_ = new service_test::ServiceProcess();
    shared_service_->Start();
  }
  static void TearDownTestSuite() {
    delete shared_service_;
    shared_service_ = nullptr;
  }

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-services-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    data_dir_ = tmpl;
    app_ = std::make_unique<platform::App>();
    clock_ = std::make_shared<platform::ManualClock>(1000.0);
    app_->SetAudioClock(clock_);
    log_ = std::make_shared<TimedLogSink>();
    platform::Log::AddSink(log_);
    NetworkHelper::s_request_timeout = NetworkHelper::kRequestTimeout;
    UseService(*shared_service_);
    ReopenStore();
    CacheHelper::ForgetRunState();
  }

  void TearDown() override {
    // Let cancelled transfers leave before the App goes.
    for (int i = 0; i < 5; ++i) app_->Step(1.0 / 60);
    CacheHelper::ForgetRunState();
    platform::SettingsStore::SetInstance(nullptr);
    platform::Log::RemoveSink(log_);
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }

  static service_test::ServiceProcess& service() { return *shared_service_; }

  void PointAt(int port, const std::string& ca) {
    platform::Settings s;
    s.service_host = "127.0.0.1:" + std::to_string(port);
    s.ca_file = ca;
    s.data_dir = data_dir_;
    s.cache_dir = data_dir_ + "/cache";
    platform::Settings::SetCurrent(s);
  }
  void UseService(const service_test::ServiceProcess& svc) { PointAt(svc.Port(), svc.CaPath()); }

  // A new process would open the same file again.
  void ReopenStore() {
    platform::SettingsStore::SetInstance(nullptr);
    platform::SettingsStore::SetInstance(std::make_unique<platform::SettingsStore>(data_dir_ + "/settings.db"));
  }

  // Steps frames of `dt` frame time until `done` holds, sleeping a little between frames so
  // the network makes progress; fails the test after `real_limit` seconds.
  bool PumpUntil(const std::function<bool()>& done, double real_limit = 10.0, double dt = 1.0 / 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "timed out waiting";
        return false;
      }
      app_->Step(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void PumpFor(double real_seconds, double dt = 1.0 / 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(real_seconds);
    while (std::chrono::steady_clock::now() < end) {
      app_->Step(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  template <class T>
  std::shared_ptr<Outcome<T>> Watch(const platform::rx::Observable<T>& source) {
    auto out = std::make_shared<Outcome<T>>();
    subscriptions_.push_back(source.Subscribe([out](const T& v) { out->values.push_back(v); },
                                              [out](const platform::rx::Error& e) { out->error = e.message; },
                                              [out] { out->completed = true; }));
    return out;
  }
  template <class T>
  std::shared_ptr<Outcome<T>> Run(const platform::rx::Observable<T>& source, double real_limit = 10.0) {
    auto out = Watch(source);
    PumpUntil([&] { return out->ended(); }, real_limit);
    return out;
  }

  // Requests the service logged for `path`.
  static int CountRequests(const service_test::ServiceProcess& svc, const std::string& path) {
    std::string log = svc.Log();
    int n = 0;
    for (size_t at = 0; (at = log.find("POST " + path + " ", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  bool LogHas(const std::string& fragment) const {
    for (const auto& l : log_->lines())
      if (l.text.find(fragment) != std::string::npos) return true;
    return false;
  }

  // The whole QR login, the test playing the phone: confirms once the first poll was answered.
  void QrLogin(const service_test::ServiceProcess& svc);

  inline static service_test::ServiceProcess* shared_service_ = nullptr;
  std::string data_dir_;
  std::unique_ptr<platform::App> app_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::shared_ptr<TimedLogSink> log_;
  std::vector<platform::rx::Subscription> subscriptions_;
};

}  // namespace services_test
