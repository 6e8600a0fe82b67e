#pragma once
// Settings: the few run-time settings the application leaves to the machine it runs on —
// where the service is, which certificate authority to trust for it, and where data and cache
// live. Each is read from a command-line option, else an environment variable, else a default.
//
//   --service-host  TAVI_SERVICE_HOST  default 127.0.0.1   ("HOST" or "HOST:PORT"; port 4430 unless given)
//   --ca-file       TAVI_CA_FILE       default: the system's trust store (given, only that file is trusted)
//   --data-dir      TAVI_DATA_DIR      default $XDG_DATA_HOME/tavi or ~/.local/share/tavi
//   --cache-dir     TAVI_CACHE_DIR     default $XDG_CACHE_HOME/tavi or ~/.cache/tavi

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class Settings {
 public:
  static constexpr int kServicePort = 4430;

  std::string service_host = "127.0.0.1";
  std::string ca_file;  // empty: the system's trust store; set: its CAs alone, not the system's too
  std::string data_dir;
  std::string cache_dir;

  // Defaults and environment only.
  static Settings FromEnvironment();
  // Takes the options it knows out of `args` (leaving the rest in order) over the environment.
  // Throws std::invalid_argument for an option without its value or a malformed host.
  static Settings FromArguments(std::vector<std::string>& args);

  // "https://" + host + ":4430", or the port the host setting names.
  std::string ServiceBaseUrl() const;

  // The settings of this process; FromEnvironment() until someone sets them.
  static const Settings& Current();
  static void SetCurrent(Settings settings);
};

}  // namespace platform
