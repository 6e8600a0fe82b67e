#pragma once
// What the service commands of tavi-cli share: the run-time settings taken from the arguments,
// the application's own settings store and log under the data directory, and an App frame
// loop on a real clock that runs until an asynchronous result has ended.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/App.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "services/CacheHelper.h"

namespace cli {

template <class T>
struct Ended {
  std::optional<T> value;
  std::optional<std::string> error;
  bool timed_out = false;
};

class ServiceSession {
 public:
  // Takes --service-host, --ca-file, --data-dir, --cache-dir out of `args`; throws
  // std::invalid_argument for a bad one.
  explicit ServiceSession(std::vector<std::string>& args) {
    platform::Settings settings = platform::Settings::FromArguments(args);
    platform::Settings::SetCurrent(settings);
    // Before anything is written there: a folder someone else owns or may write is refused.
    platform::SettingsStore::CheckDataDirectory(settings.data_dir);
    // Lines go to the application's log file; the terminal only gets what the command prints.
    platform::Log::ClearSinks();
    log_ = std::make_shared<FileSink>(settings.data_dir + "/tavi.log");
    platform::Log::AddSink(log_);
    app_.SetAudioClock(clock_);
  }
  // The store is written out by RunServiceCommand, where a failure can still be reported.
  ~ServiceSession() { platform::Log::RemoveSink(log_); }

  // Runs frames on the real clock until the result ends or `limit` seconds pass.
  template <class T>
  Ended<T> Wait(const platform::rx::Observable<T>& source, double limit) {
    auto out = std::make_shared<Ended<T>>();
    auto done = std::make_shared<bool>(false);
    auto sub = source.Subscribe([out](const T& v) { out->value = v; },
                                [out, done](const platform::rx::Error& e) {
                                  out->error = e.message;
                                  *done = true;
                                },
                                [done] { *done = true; });
    RunUntil([&] { return *done; }, limit);
    if (!*done) {
      out->timed_out = true;
      sub.Dispose();
    }
    return *out;
  }

  template <class Pred>
  void RunUntil(Pred pred, double limit) {
    auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (!pred()) {
      auto now = std::chrono::steady_clock::now();
      if (std::chrono::duration<double>(now - start).count() > limit) return;
      app_.Step(std::chrono::duration<double>(now - last).count());
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Resumes the stored login, as the application does at start; false when there is none or
  // the service refuses it (then only local copies are used).
  bool Resume(bool quiet = false) {
    if (CacheHelper::GetCredential().account_id < 0) return false;
    auto r = Wait(CacheHelper::ReLogin(), 15);
    if (r.error && !quiet) std::fprintf(stderr, "tavi-cli: could not resume the login: %s\n", r.error->c_str());
    return !r.error && !r.timed_out && CacheHelper::s_session_token.has_value();
  }

  // Gives saves that waited for the service a moment to go out.
  void SendPending(double limit = 5) {
    RunUntil([] { return !CacheHelper::HasPendingWrites() || !CacheHelper::s_session_token; }, limit);
  }

 private:
  class FileSink : public platform::LogSink {
   public:
    explicit FileSink(const std::string& path) : file_(platform::Fs::OpenPrivateAppend(path)) {}
    ~FileSink() override {
      if (file_) std::fclose(file_);
    }
    void Write(const platform::LogLine& line) override {
      if (!file_) return;
      std::fprintf(file_, "%s %s\n", std::string(platform::LogLevelName(line.level)).c_str(), line.text.c_str());
      std::fflush(file_);
    }

   private:
    std::FILE* file_;
  };

  platform::App app_;
  std::shared_ptr<platform::SteadyClock> clock_ = std::make_shared<platform::SteadyClock>();
  std::shared_ptr<FileSink> log_;
};

// Runs a service command, turning bad settings and a data folder that is not the user's alone
// into the usage exit code, and a store that cannot be written (a full disk) into 1.
template <class F>
int RunServiceCommand(const char* name, std::vector<std::string> args, F body) {
  try {
    ServiceSession session(args);
    int code = body(session, args);
    platform::SettingsStore::Instance().Flush();
    return code;
  } catch (const platform::UnsafeStorage& e) {
    std::fprintf(stderr, "tavi-cli %s: %s\n", name, e.what());
    return 2;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "tavi-cli %s: %s\n", name, e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavi-cli %s: %s\n", name, e.what());
    return 1;
  }
}

}  // namespace cli
