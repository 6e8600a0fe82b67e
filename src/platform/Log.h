#pragma once
// The debug log: info, warning and error lines to any number of sinks (stderr, a file,
// a capture sink in tests). Single-threaded use is the rule; the sink list is guarded anyway
// because HTTP and service threads may report through it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Info, Warning, Error };

std::string_view LogLevelName(LogLevel level);

struct LogLine {
  LogLevel level;
  std::string text;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const LogLine& line) = 0;
};

// Keeps every line in memory; tests read `lines` or ask Contains().
class CaptureLogSink : public LogSink {
 public:
  void Write(const LogLine& line) override;
  bool Contains(std::string_view fragment) const;
  // A copy: worker threads may write while a test reads.
  std::vector<LogLine> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

class Log {
 public:
  // Sinks are shared so a test can keep its capture sink after handing it over.
  static void AddSink(std::shared_ptr<LogSink> sink);
  static void RemoveSink(const std::shared_ptr<LogSink>& sink);
  static void ClearSinks();
  // stderr and, when a path is given, that file (appended).
  static void UseDefaultSinks(const std::string& file_path = {});

  static void Info(std::string_view text);
  static void Warning(std::string_view text);
  static void Error(std::string_view text);
  static void Write(LogLevel level, std::string_view text);
};

// Adds a capture sink for its lifetime; the usual way tests look at the log.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  std::vector<LogLine> lines() const { return sink_->Lines(); }
  bool Contains(std::string_view fragment) const { return sink_->Contains(fragment); }

 private:
  std::shared_ptr<CaptureLogSink> sink_;
};

}  // namespace platform
