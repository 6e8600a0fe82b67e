#pragma once
// Device: facts about the machine the application runs on. The machine id is the stable secret
// the protected settings key is derived from; the device id is its SHA-256 so the id itself
// never leaves the machine.

#include <string>

namespace platform {

class Device {
 public:
  // /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; "" when neither can be read.
  static std::string MachineId();
  // Tests point this at a file of their own; "" restores the system's files.
  static void SetMachineIdFileForTesting(const std::string& path);
  // SHA-256 of the machine id, lower-case hex.
  static std::string DeviceId();
};

}  // namespace platform
