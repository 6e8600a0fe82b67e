#pragma once
// SystemInfo: the descriptions of the machine the service is told about — the device model and
// the operating system — as the machine itself reports them.

#include <string>

namespace platform {

class SystemInfo {
 public:
  // The firmware's product name (vendor and product where known), else the machine type; never "".
  static std::string DeviceModel();
  // Kernel name, release and machine, with the distribution's pretty name when known.
  static std::string OperatingSystem();
};

}  // namespace platform
