#pragma once
// DeviceInfo: what the machine says about itself, for the description that goes with usage
// traces. On Linux it comes from /proc, /sys, uname and /etc/os-release; the graphics device is
// the name of the renderer the display opened ("unknown" before one is open or when there is
// none). The readers of the system files are public so their parsing can be checked on sample
// text.

#include <string>
#include <string_view>

namespace platform {

class DeviceInfo {
 public:
  // Product name from the firmware tables, "unknown" when the machine gives none.
  static std::string DeviceModel();
  // The host name.
  static std::string DeviceName();
  // The processor's model name.
  static std::string ProcessorType();
  // Physical memory in megabytes; 0 when unknown.
  static long long SystemMemorySize();
  static std::string GraphicsDeviceName();
  // A desktop renderer does not tell its video memory: 0.
  static long long GraphicsMemorySize();
  // "PRETTY_NAME (sysname release machine)", e.g. "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0 x86_64)".
  static std::string OperatingSystem();

  // Called by the renderer once it knows which driver it got.
  static void SetGraphicsDeviceName(std::string name);

  // --- parsing of the system files ---
  // The first "model name" (x86) or "Hardware"/"Processor" (ARM) value of /proc/cpuinfo.
  static std::string ParseCpuInfo(std::string_view cpuinfo);
  // MemTotal of /proc/meminfo in megabytes (kB / 1024); 0 when absent.
  static long long ParseMemInfo(std::string_view meminfo);
  // PRETTY_NAME of os-release, unquoted; else NAME; "" when neither.
  static std::string ParseOsRelease(std::string_view os_release);
};

}  // namespace platform
