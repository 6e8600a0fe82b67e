/*
 * Gathers the process's settings from the environment and the command line, and turns the service
 * host into a base URL. FromArguments starts from FromEnvironment and overwrites what the options
 * name, so an option beats a variable and a variable beats a default. ServiceBaseUrl checks the
 * host again because service_host is a public field and FromEnvironment does not check it.
 * Current() fills g_current on first use, and SetCurrent replaces it.
 */
#include "platform/Settings.h"

#include <cstdlib>
#include <optional>

#include "platform/Fs.h"

namespace platform {
namespace {

std::optional<Settings> g_current;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Accepts a port from 1 to 65535: "65535" passes, "0" and "65536" do not. The five-character limit
// also keeps std::stoi from overflowing.
bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::stoi(s) > 0 && std::stoi(s) < 65536;
}

// Host names, IPv4 and bracketed IPv6 literals with an optional port; nothing that could
// change the URL's path, user part or scheme.
void CheckHost(const std::string& host) {
  if (host.empty()) throw std::invalid_argument("the service host is empty");
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) throw std::invalid_argument("the service host '" + host + "' has a character hosts do not have");
  }
}

}  // namespace

Settings Settings::FromEnvironment() {
  Settings s;
  if (auto v = Env("TAVI_SERVICE_HOST"); !v.empty()) s.service_host = v;
  s.ca_file = Env("TAVI_CA_FILE");
  s.data_dir = Env("TAVI_DATA_DIR");
  s.cache_dir = Env("TAVI_CACHE_DIR");
  if (s.data_dir.empty()) s.data_dir = Fs::DefaultDataDir();
  if (s.cache_dir.empty()) s.cache_dir = Fs::DefaultCacheDir();
  return s;
}

Settings Settings::FromArguments(std::vector<std::string>& args) {
  Settings s = FromEnvironment();
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string* target = nullptr;
    if (a == "--service-host") target = &s.service_host;
    else if (a == "--ca-file") target = &s.ca_file;
    else if (a == "--data-dir") target = &s.data_dir;
    else if (a == "--cache-dir") target = &s.cache_dir;
    if (!target) {
      rest.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    *target = args[++i];
  }
  CheckHost(s.service_host);
  // Replaced only after every check has passed, so a throw leaves the caller's list as it was.
  args = std::move(rest);
  return s;
}

std::string Settings::ServiceBaseUrl() const {
  CheckHost(service_host);
  std::string host = service_host;
  std::string port = std::to_string(kServicePort);
  // CheckHost has refused an empty host, so front() is valid. "[::1]:8443" splits into "[::1]" and
  // 8443, while "[::1]" keeps the default port.
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) throw std::invalid_argument("unclosed IPv6 literal in the service host");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':' || !AllDigits(host.substr(close + 2)))
        throw std::invalid_argument("bad port in the service host");
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    // A second colon means an address, not a port: "::1" becomes "[::1]" with the default port,
    // while "box:8443" has one colon and is split there.
    if (host.find(':', colon + 1) != std::string::npos) {
      host = "[" + host + "]";  // a bare IPv6 literal
    } else {
      if (!AllDigits(host.substr(colon + 1))) throw std::invalid_argument("bad port in the service host");
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
  }
  return "https://" + host + ":" + port;
}

const Settings& Settings::Current() {
  if (!g_current) g_current = FromEnvironment();
  return *g_current;
}

void Settings::SetCurrent(Settings settings) { g_current = std::move(settings); }

}  // namespace platform
