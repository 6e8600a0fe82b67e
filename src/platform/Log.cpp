/*
 * Sends log lines to one process-wide list of sinks. Info, Warning and Error all go through
 * Log::Write, which builds one LogLine and hands it to the sinks in the order they were added. The
 * registry's mutex is held for that whole delivery and for changes to the list, so a line meets
 * the list either before or after a change. CaptureLogSink has a second mutex of its own because
 * its readers do not go through the registry.
 */
#include "platform/Log.h"

#include <algorithm>
#include <cstdio>

#include "platform/Fs.h"

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<LogSink>> sinks;
  // Kept apart from sinks.empty(): after ClearSinks an empty list is a choice, and Write must
  // leave it empty.
  bool defaults_chosen = false;
};

Registry& GetRegistry() {
  // Built on first use, so code that logs during static initialisation finds it ready.
  static Registry registry;
  return registry;
}

class StderrSink : public LogSink {
 public:
  void Write(const LogLine& line) override {
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "[%.*s] %s\n", static_cast<int>(LogLevelName(line.level).size()),
                 LogLevelName(line.level).data(), line.text.c_str());
  }
};

// The log holds service answers and what the learner did: it is created private to its owner.
class FileSink : public LogSink {
 public:
  explicit FileSink(const std::string& path) : out_(Fs::OpenPrivateAppend(path)) {}
  ~FileSink() override {
    if (out_) std::fclose(out_);
  }
  void Write(const LogLine& line) override {
    if (!out_) return;
    std::fprintf(out_, "[%.*s] %s\n", static_cast<int>(LogLevelName(line.level).size()),
                 LogLevelName(line.level).data(), line.text.c_str());
    // Flushed per line, so lines already written survive a crash of the program.
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "?";
}

void CaptureLogSink::Write(const LogLine& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

std::vector<LogLine> CaptureLogSink::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CaptureLogSink::Contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const LogLine& l) { return l.text.find(fragment) != std::string::npos; });
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.defaults_chosen = true;
  r.sinks.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  // Compares pointers, not contents; a sink added twice loses both entries, and an unknown one
  // changes nothing.
  std::erase(r.sinks, sink);
}

void Log::ClearSinks() {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.defaults_chosen = true;
  r.sinks.clear();
}

void Log::UseDefaultSinks(const std::string& file_path) {
  // Opened before the lock: a file that cannot be opened is reported through the log.
  std::shared_ptr<LogSink> file;
  if (!file_path.empty()) file = std::make_shared<FileSink>(file_path);
  auto& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.defaults_chosen = true;
  r.sinks.clear();
  r.sinks.push_back(std::make_shared<StderrSink>());
  if (file) r.sinks.push_back(std::move(file));
}

void Log::Info(std::string_view text) { Write(LogLevel::Info, text); }
void Log::Warning(std::string_view text) { Write(LogLevel::Warning, text); }
void Log::Error(std::string_view text) { Write(LogLevel::Error, text); }

void Log::Write(LogLevel level, std::string_view text) {
  auto& r = GetRegistry();
  // Held while the sinks run and not recursive: a sink's Write must not call back into Log.
  std::lock_guard lock(r.mutex);
  // A program that never chose sinks still sees its errors on stderr.
  if (!r.defaults_chosen) {
    r.defaults_chosen = true;
    r.sinks.push_back(std::make_shared<StderrSink>());
  }
  LogLine line{level, std::string(text)};
  for (auto& sink : r.sinks) sink->Write(line);
}

// Keeps its own share of the sink, so captured lines stay readable even after ClearSinks.
ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CaptureLogSink>()) { Log::AddSink(sink_); }
ScopedLogCapture::~ScopedLogCapture() { Log::RemoveSink(sink_); }

}  // namespace platform
