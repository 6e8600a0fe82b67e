#include "platform/AndroidBridge.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/Fs.h"
#include "platform/JsonString.h"
#include "platform/Settings.h"

namespace platform {
namespace {

// UTF-8 passes through: the file is read by tools, not by the activity.
void AppendQuoted(std::string& out, const std::string& text) { AppendJsonString(out, text, NonAscii::Keep); }

}  // namespace

std::string AndroidBridge::DesktopLogPath() {
  std::string dir = Settings::Current().data_dir;
  if (dir.empty()) dir = Fs::DefaultDataDir();
  return dir + "/android-bridge.jsonl";
}

std::string AndroidBridge::DesktopLine(const std::string& method, const std::vector<Arg>& args) {
  std::string line = "{\"method\":";
  AppendQuoted(line, method);
  line += ",\"args\":[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ',';
    if (const auto* text = std::get_if<std::string>(&args[i])) AppendQuoted(line, *text);
    else line += std::to_string(std::get<int>(args[i]));
  }
  line += "]}";
  return line;
}

void AndroidBridge::CallActivity(const std::string& method, const std::vector<Arg>& args) {
  std::string path = DesktopLogPath();
  std::string line = DesktopLine(method, args) + "\n";
  // A long run must not fill the disk: past the fixed size the file starts again, the previous
  // one kept beside it (one generation).
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size + static_cast<off_t>(line.size()) > kDesktopLogMaxBytes) {
    std::rename(path.c_str(), (path + ".1").c_str());
    Fs::RestrictIfPresent(path + ".1");  // a file an older build made keeps its mode
  }
  // The handle is released on every path, the failing ones included.
  std::unique_ptr<FILE, int (*)(FILE*)> file(Fs::OpenPrivateAppend(path), &std::fclose);
  if (!file) throw std::runtime_error("AndroidBridge: cannot open " + path);
  if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size() || std::fflush(file.get()) != 0)
    throw std::runtime_error("AndroidBridge: cannot write " + path);
}

}  // namespace platform
