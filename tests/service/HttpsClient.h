#pragma once
// A small libcurl client for the service tests: TLS verified against the service's own CA.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace service_test {

struct HttpResult {
  CURLcode curl = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // raw response header block
  double seconds = 0;

  std::string Header(const std::string& name) const;
};

class HttpsClient {
 public:
  HttpsClient(std::string base_url, std::string ca_path);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // POST with a body (Content-Length sent even when empty).
  HttpResult Post(const std::string& path, const std::string& body, const std::vector<std::string>& headers = {});
  // POST with no body at all: no Content-Length, as a client with a null body sends it.
  HttpResult PostNoBody(const std::string& path);
  // GET sent exactly as given (no "../" folding).
  HttpResult Get(const std::string& path, const std::vector<std::string>& headers = {});

 private:
  HttpResult Perform(const std::string& path, const std::vector<std::string>& headers);
  std::string base_;
  std::string ca_;
  CURL* curl_;
};

// The learner's phone as a browser is to the service: it opens the login page the QR code names,
// keeps the form cookie that page sets, and presses "确认登录" (a form post from the page's own
// origin carrying the page's token).
struct LoginPage {
  HttpResult page;
  std::string form_token;   // the confirm form's hidden token; empty when the page has none
  std::string form_cookie;  // "tavi_form=…" as the page set it
};
LoginPage OpenLoginPage(HttpsClient& http, const std::string& page_path, const std::string& phone_cookie = "");
// Posts the confirm form of `page_path`: body "form_token=TOKEN" (and "&learner=LEARNER" when
// given: the button pressed on a phone with several learners), the given Cookie and other headers.
HttpResult PostConfirm(HttpsClient& http, const std::string& page_path, const std::string& form_token,
                       const std::string& cookies, const std::vector<std::string>& headers = {},
                       const std::string& learner = "");
// Both steps as a phone browser does them (Origin and Sec-Fetch-Site of the service's own page);
// `phone_cookie` is "tavi_phone=…" from an earlier confirmation, or empty. The confirmation's
// answer, or the page's when it did not open.
HttpResult ConfirmOnPhone(HttpsClient& http, const std::string& base_url, const std::string& page_path,
                          const std::string& phone_cookie = "", const std::string& learner = "");

}  // namespace service_test
