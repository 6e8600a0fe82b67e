#pragma once
// The small mobile pages a phone sees after scanning the TV's QR code.
#include <cstdint>
#include <optional>
#include <string>

namespace service {

class PhonePage {
 public:
  // The confirmation page of the login whose QR code shows `page_id`; `known_account` is the
  // learner this phone already logged in before. `form_token` goes back with the confirmation.
  // `shown_again`: the phone confirmed a page that named another learner than it has now.
  static std::string Confirm(const std::string& page_id, std::optional<int64_t> known_account,
                             const std::string& form_token, bool shown_again = false);
  // The form field that carries the token.
  static constexpr const char* kFormTokenField = "form_token";
  static std::string Done(int64_t account_id);
  static std::string Expired();
  // The TV left its login panel: there is nothing to confirm any more.
  static std::string NotWaiting();
  // A confirmation that did not come from this service's own page on this phone.
  static std::string Refused();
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
