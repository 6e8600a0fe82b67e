#pragma once
// The small mobile pages a phone sees after scanning the TV's QR code.
#include <cstdint>
#include <optional>
#include <string>

namespace service {

class PhonePage {
 public:
  // The confirmation page; `known_account` is the learner this phone already logged in before.
  static std::string Confirm(const std::string& session, std::optional<int64_t> known_account);
  static std::string Done(int64_t account_id);
  static std::string Expired();
  // Too many new learners from this network for now.
  static std::string TryLater(int64_t seconds);
  // For a phone that never confirmed a login: the report has no learner to show.
  static std::string NoReport();
  // Text for HTML content and attribute values.
  static std::string Escape(const std::string& text);

 private:
  static std::string Page(const std::string& title, const std::string& body);
};

}  // namespace service
