/*
 * Reads the machine id from the first line of a text file and hashes it into the device id. A path
 * set for tests replaces the system files with no fallback to them. The file is read again on each
 * call, so a new path takes effect at once.
 */
#include "platform/Device.h"

#include <fstream>

#include "platform/Crypto.h"

namespace platform {
namespace {

std::string g_machine_id_file;

std::string ReadTrimmed(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace

void Device::SetMachineIdFileForTesting(const std::string& path) { g_machine_id_file = path; }

std::string Device::MachineId() {
  if (!g_machine_id_file.empty()) return ReadTrimmed(g_machine_id_file);
  std::string id = ReadTrimmed("/etc/machine-id");
  if (id.empty()) id = ReadTrimmed("/var/lib/dbus/machine-id");
  return id;
}

std::string Device::DeviceId() { return Crypto::Sha256Hex(MachineId()); }

}  // namespace platform
