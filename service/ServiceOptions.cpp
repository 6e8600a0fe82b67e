/*
 * Turns the service's command line into one settings object and works out the listening address
 * and the public host name from it. Parse walks the name and value pairs, checks numbers against
 * their ranges, and fills in the settings that depend on others only after the last pair, so those
 * may come before or after the ones they build on. Input it refuses ends in std::invalid_argument.
 * CheckPublicUrl brings the public URL into one fixed form, and PublicHost cuts the host out of
 * that form without checking it again.
 */
#include "service/ServiceOptions.h"

#include <stdexcept>

namespace service {

namespace {

// Both bounds are included. The text must be consumed to its end: for "80x" stoll stops after 2 of
// 3 characters, and the value is refused.
int64_t ParseInt(const std::string& name, const std::string& v, int64_t lo, int64_t hi) {
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(v, &used);
  } catch (const std::exception&) {
    // Text that is no number, or one too large for long long, ends up here; 0 cannot equal the
    // length of a non-empty text, so it is refused below with the same message.
    used = 0;
  }
  if (used != v.size() || v.empty() || n < lo || n > hi) {
    throw std::invalid_argument(name + " wants a whole number from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
  }
  return n;
}

}  // namespace

ServiceOptions ServiceOptions::Parse(const std::vector<std::string>& args) {
  ServiceOptions o;
  bool notice_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    // The next argument is the value whatever it looks like, so a negative offset such as -300
    // needs no special form.
    const std::string& v = args[++i];
    if (a == "--port") {
      o.port = static_cast<int>(ParseInt(a, v, 0, 65535));
    } else if (a == "--data-dir") {
      o.data_dir = v;
    } else if (a == "--content-dir") {
      o.content_dir = v;
    } else if (a == "--host") {
      o.host = v;
    } else if (a == "--public-url") {
      o.public_url = v.empty() ? v : CheckPublicUrl(v);
    } else if (a == "--stop-timeout") {
      o.stop_timeout_ms = static_cast<int>(ParseInt(a, v, 0, 3600000));
    } else if (a == "--bind") {
      o.bind = v;
    } else if (a == "--latest-version") {
      o.latest_version = v;
    } else if (a == "--notice-text") {
      o.notice_text = v;
      // Remembered apart from the text, so that an empty notice given on purpose is not replaced
      // by the default one.
      notice_given = true;
    } else if (a == "--fault-rate") {
      size_t used = 0;
      try {
        o.fault_rate = std::stod(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Written as a negated range so that NaN, which stod can parse and which fails both
      // comparisons, is refused too.
      if (used != v.size() || !(o.fault_rate >= 0.0 && o.fault_rate <= 1.0)) {
        throw std::invalid_argument("--fault-rate wants a share from 0 to 1");
      }
    } else if (a == "--latency") {
      o.latency_ms = static_cast<int>(ParseInt(a, v, 0, 600000));
    } else if (a == "--cut-after") {
      o.cut_after = ParseInt(a, v, 0, INT64_MAX);
    } else if (a == "--database") {
      o.database = v;
    } else if (a == "--max-connections") {
      o.max_connections = static_cast<int>(ParseInt(a, v, 1, 1000000));
    } else if (a == "--max-connections-per-address") {
      o.max_connections_per_address = static_cast<int>(ParseInt(a, v, 1, 1000000));
    } else if (a == "--requests-per-connection") {
      o.requests_per_connection = static_cast<int>(ParseInt(a, v, 1, 1000000000));
    } else if (a == "--handshake-timeout") {
      o.handshake_timeout_ms = static_cast<int>(ParseInt(a, v, 1, 3600000));
    } else if (a == "--head-timeout") {
      o.head_timeout_ms = static_cast<int>(ParseInt(a, v, 1, 3600000));
    } else if (a == "--body-timeout") {
      o.body_timeout_ms = static_cast<int>(ParseInt(a, v, 1, 3600000));
    } else if (a == "--idle-timeout") {
      o.idle_timeout_ms = static_cast<int>(ParseInt(a, v, 1, 3600000));
    } else if (a == "--body-budget") {
      o.body_budget = ParseInt(a, v, 1, INT64_MAX);
    } else if (a == "--login-poll-timeout") {
      o.login_poll_timeout_ms = static_cast<int>(ParseInt(a, v, 1, 600000));
    } else if (a == "--trusted-proxy") {
      size_t start = 0;
      // Empty pieces are skipped: "a,,b" adds a and b. Repeating the option adds to the list,
      // whereas a repeated single value replaces the earlier one.
      while (start <= v.size()) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        if (comma > start) o.trusted_proxies.push_back(v.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (a == "--report-utc-offset") {
      o.report_utc_offset_minutes = static_cast<int>(ParseInt(a, v, -14 * 60, 14 * 60));
    } else if (a == "--workers") {
      o.workers = static_cast<int>(ParseInt(a, v, 1, 1024));
    } else if (a == "--account-quota") {
      o.account_quota = ParseInt(a, v, 0, INT64_MAX);
    } else if (a == "--login-quota") {
      o.login_quota = ParseInt(a, v, 0, INT64_MAX);
    } else if (a == "--trace-quota") {
      // The limit per address is ten times this one; the lower ceiling keeps that product within
      // int64_t.
      o.trace_quota = ParseInt(a, v, 0, INT64_MAX / 16);
    } else if (a == "--trace-bytes-quota") {
      o.trace_bytes_quota = ParseInt(a, v, 0, INT64_MAX);
    } else if (a == "--trace-store-max-bytes") {
      o.trace_store_max_bytes = ParseInt(a, v, 0, INT64_MAX);
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  if (o.data_dir.empty()) throw std::invalid_argument("--data-dir is required");
  // Built from data_dir, so this waits until all pairs are read and data_dir is known not to be
  // empty.
  if (o.content_dir.empty()) o.content_dir = o.data_dir + "/content";
  if (o.database.empty()) o.database = "sqlite:" + o.data_dir + "/tavi-service.db";
  if (o.host.empty()) throw std::invalid_argument("--host must not be empty");
  if (o.latest_version && !notice_given) {
    o.notice_text = "发现新版本 " + *o.latest_version + "，请到应用商店更新。";
  }
  return o;
}

std::string ServiceOptions::BindAddress() const {
  if (!bind.empty()) return bind;
  if (host == "127.0.0.1" || host == "localhost" || host == "::1") return "127.0.0.1";
  return "0.0.0.0";
}

std::string ServiceOptions::CheckPublicUrl(const std::string& url) {
  static const std::string kScheme = "https://";
  auto bad = [&](const char* why) {
    return std::invalid_argument("--public-url wants https://HOST[:PORT] (" + std::string(why) + ")");
  };
  if (url.rfind(kScheme, 0) != 0) throw bad("not https");
  std::string rest = url.substr(kScheme.size());
  // Only one slash is dropped; a second one is still there for the next check to refuse.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Issued URLs are this text followed by a path, so it may hold nothing but a host and a port.
  if (rest.find_first_of("/?#@\\ \t\r\n") != std::string::npos) throw bad("no path, query or user part");
  std::string host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) throw bad("unclosed IPv6 address");
    host = rest.substr(1, close - 1);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) throw bad("not an IPv6 address");
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw bad("text after the address");
      port = after.substr(1);
    }
  } else {
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != std::string::npos) {
      throw bad("not a host name");
    }
  }
  if (host.empty()) throw bad("no host");
  // For "HOST:" the port text is empty, just as if none were given, so the trailing colon itself
  // has to be looked for.
  if (rest.find(':') != std::string::npos && rest.back() == ':') throw bad("empty port");
  // stoll would take a sign, as in "+443", so digits are checked before ParseInt checks the range.
  if (port.find_first_not_of("0123456789") != std::string::npos) throw bad("not a port");
  if (!port.empty()) ParseInt("the port of --public-url", port, 1, 65535);
  return kScheme + rest;
}

std::string ServiceOptions::PublicHost() const {
  // Without this return, the substr below would throw on an empty URL.
  if (public_url.empty()) return "";
  std::string rest = public_url.substr(std::string("https://").size());
  // For "[::1]:8443" the bracket closes at 4, and three characters from 1 on give "::1".
  if (rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace service
