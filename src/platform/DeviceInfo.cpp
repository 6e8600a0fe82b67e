/*
 * Describes the machine from Linux text files and system calls. Reading is kept apart from
 * parsing: the Parse functions work on text passed to them and share one line splitter. An
 * unreadable file becomes empty text, matches nothing, and ends as "unknown" or 0. The graphics
 * name is not looked up here; it is whatever SetGraphicsDeviceName last stored.
 */
#include "platform/DeviceInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

// Guards g_gpu_name, so it can be set on one thread and read on another.
std::mutex g_gpu_mutex;
std::string g_gpu_name;

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream s;
  // Copies to the end of the stream without asking for a size, since files under /proc report a
  // size of 0.
  s << in.rdbuf();
  return s.str();
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Calls fn(key, value) for every "key<sep>value" line.
template <class Fn>
void ForEachLine(std::string_view text, char sep, Fn fn) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves the text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Splits at the first separator, so a value may contain further ones; lines without one are
    // skipped.
    size_t at = line.find(sep);
    if (at == std::string_view::npos) continue;
    // fn returns true to stop the scan early.
    if (fn(Trim(line.substr(0, at)), Trim(line.substr(at + 1)))) return;
  }
}

}  // namespace

std::string DeviceInfo::ParseCpuInfo(std::string_view cpuinfo) {
  std::string model, hardware, processor;
  ForEachLine(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
    if (key == "model name" && model.empty()) model = value;
    else if (key == "Hardware" && hardware.empty()) hardware = value;
    // On x86 "processor" is the core number; ARM kernels of old put the model under "Processor".
    else if (key == "Processor" && processor.empty()) processor = value;
    // Only "model name" ends the scan. The other two are fallbacks, so the rest of the text must
    // be searched before either is used.
    return !model.empty();
  });
  if (!model.empty()) return model;
  if (!hardware.empty()) return hardware;
  return processor;
}

long long DeviceInfo::ParseMemInfo(std::string_view meminfo) {
  long long mb = 0;
  ForEachLine(meminfo, ':', [&](std::string_view key, std::string_view value) {
    if (key != "MemTotal") return false;
    // The value is in kB and strtoll stops at the unit: "16384000 kB" gives 16384000 / 1024 =
    // 16000 MB, rounded down.
    mb = std::strtoll(std::string(value).c_str(), nullptr, 10) / 1024;
    return true;
  });
  return mb;
}

std::string DeviceInfo::ParseOsRelease(std::string_view os_release) {
  std::string pretty, name;
  ForEachLine(os_release, '=', [&](std::string_view key, std::string_view value) {
    // Strips one matching pair of quotes; the size check keeps a lone quote from counting as both
    // ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key == "PRETTY_NAME") pretty = value;
    else if (key == "NAME") name = value;
    // Reads on to the end, because PRETTY_NAME may come after NAME and is preferred wherever it
    // stands.
    return false;
  });
  return pretty.empty() ? name : pretty;
}

std::string DeviceInfo::DeviceModel() {
  // Copied into a string within the statement, since the trimmed view points into ReadFile's
  // temporary.
  std::string product(Trim(ReadFile("/sys/devices/virtual/dmi/id/product_name")));
  if (product.empty()) product = std::string(Trim(ReadFile("/proc/device-tree/model")));
  // The device-tree text ends in a NUL.
  while (!product.empty() && product.back() == '\0') product.pop_back();
  return product.empty() ? "unknown" : product;
}

std::string DeviceInfo::DeviceName() {
  char host[256] = {};
  // The array starts zeroed and its last byte is withheld from the call, so the name is terminated
  // even if it is cut short.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "unknown";
  return host;
}

std::string DeviceInfo::ProcessorType() {
  std::string cpu = ParseCpuInfo(ReadFile("/proc/cpuinfo"));
  return cpu.empty() ? "unknown" : cpu;
}

long long DeviceInfo::SystemMemorySize() { return ParseMemInfo(ReadFile("/proc/meminfo")); }

std::string DeviceInfo::GraphicsDeviceName() {
  std::lock_guard lock(g_gpu_mutex);
  return g_gpu_name.empty() ? "unknown" : g_gpu_name;
}

long long DeviceInfo::GraphicsMemorySize() { return 0; }

void DeviceInfo::SetGraphicsDeviceName(std::string name) {
  std::lock_guard lock(g_gpu_mutex);
  g_gpu_name = std::move(name);
}

std::string DeviceInfo::OperatingSystem() {
  std::string os = ParseOsRelease(ReadFile("/etc/os-release"));
  if (os.empty()) os = ParseOsRelease(ReadFile("/usr/lib/os-release"));
  utsname u{};
  if (uname(&u) == 0) {
    std::string kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    // The kernel goes in brackets after the distribution's name, or stands alone when neither
    // os-release file gave one. If uname fails, the name is returned by itself.
    os = os.empty() ? kernel : os + " (" + kernel + ")";
  }
  return os.empty() ? "unknown" : os;
}

}  // namespace platform
