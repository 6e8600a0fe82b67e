#pragma once
// The small mobile pages a phone sees after scanning the TV's QR code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// A learner as a parent's phone names it.
struct LearnerName {
  int64_t account_id = 0;
  std::string name;  // empty until the parent gives one
};

class PhonePage {
 public:
  // The confirmation page of the login whose QR code shows `page_id`; `known` are the learners
  // this phone logged in before (the TV may log in as one of them, or as a new one).
  // `form_token` goes back with the confirmation. `shown_again`: the phone confirmed a page that
  // named other learners than it has now.
  static std::string Confirm(const std::string& page_id, const std::vector<LearnerName>& known,
                             const std::string& form_token, bool shown_again = false);
  // The form fields that carry the token and the learner chosen ("new", or an account id; absent
  // means the phone's first learner, or a new one when it has none).
  static constexpr const char* kFormTokenField = "form_token";
  static constexpr const char* kLearnerField = "learner";
  static std::string Done(const LearnerName& learner);
  // A learner's name on a page: the name given, or its number.
  static std::string Who(const LearnerName& learner);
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
  // The pages' stylesheet, for pages sent under a policy that forbids inline style.
  static const std::string& Css();

 private:
  // `linked_style`: the stylesheet is linked (the report's policy), not inline.
  static std::string Page(const std::string& title, const std::string& body, bool linked_style = false);
};

}  // namespace service
