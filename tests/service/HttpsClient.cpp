/*
 * Drives HTTPS requests over one reusable libcurl handle and builds the login-page steps on top of
 * it. Each public request method resets the handle, sets what its HTTP method needs, then hands
 * over to Perform, which adds the URL, TLS and capture options and fills an HttpResult. The free
 * functions chain these calls: the token and cookie taken from the fetched page feed the confirm
 * post.
 */
#include "service/HttpsClient.h"

#include <algorithm>
#include <cctype>

namespace service_test {

namespace {

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // Any count other than the one delivered makes libcurl abort the transfer with a write error.
  return size * n;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string HttpResult::Header(const std::string& name) const {
  std::string lower = Lower(headers);
  // The leading newline ties the match to the start of a line, so "cookie" cannot match inside
  // "Set-Cookie".
  std::string key = "\n" + Lower(name) + ":";
  // Searching from the end picks the last of repeated headers. Lowercasing keeps the length, so
  // the offset also fits the original text, whose case is preserved in the result.
  size_t pos = lower.rfind(key);
  if (pos == std::string::npos) return {};
  size_t start = pos + key.size();
  size_t end = headers.find('\r', start);
  std::string v = headers.substr(start, end - start);
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

HttpsClient::HttpsClient(std::string base_url, std::string ca_path)
    : base_(std::move(base_url)), ca_(std::move(ca_path)), curl_(curl_easy_init()) {}

HttpsClient::~HttpsClient() { curl_easy_cleanup(curl_); }

HttpResult HttpsClient::Perform(const std::string& path, const std::vector<std::string>& headers) {
  HttpResult r;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::string url = base_ + path;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
  // Generous: an 8 MiB batch under the sanitizers on a two-core machine takes over 20 s.
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 90L);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.headers);
  // Transport failures are kept in the result rather than thrown; status stays 0 if no response
  // arrived.
  r.curl = curl_easy_perform(curl_);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(curl_, CURLINFO_TOTAL_TIME, &r.seconds);
  curl_slist_free_all(list);
  // The handle stores only the list pointer, so it is cleared once the list is freed.
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  return r;
}

HttpResult HttpsClient::Post(const std::string& path, const std::string& body,
                             const std::vector<std::string>& headers) {
  curl_easy_reset(curl_);
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer; body outlives the blocking Perform call.
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  auto h = headers;
  // An empty value removes libcurl's own Expect header, avoiding a wait for 100 Continue on large
  // bodies.
  h.push_back("Expect:");
  return Perform(path, h);
}

HttpResult HttpsClient::PostNoBody(const std::string& path) {
  curl_easy_reset(curl_);
  // Replaces only the method word; the transfer still runs as a GET, hence without a body or
  // length.
  curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "POST");
  return Perform(path, {});
}

HttpResult HttpsClient::Get(const std::string& path, const std::vector<std::string>& headers) {
  curl_easy_reset(curl_);
  return Perform(path, headers);
}

}  // namespace service_test

namespace service_test {

LoginPage OpenLoginPage(HttpsClient& http, const std::string& page_path, const std::string& phone_cookie) {
  LoginPage out;
  std::vector<std::string> headers;
  if (!phone_cookie.empty()) headers.push_back("Cookie: " + phone_cookie);
  out.page = http.Get(page_path, headers);
  const std::string field = "name=\"form_token\" value=\"";
  size_t at = out.page.body.find(field);
  if (at != std::string::npos) {
    at += field.size();
    // For value="abc" this yields abc, the count being the closing quote's position minus the
    // start.
    out.form_token = out.page.body.substr(at, out.page.body.find('"', at) - at);
  }
  std::string set_cookie = out.page.Header("Set-Cookie");
  // Keeps the name=value pair: "tavi_form=x; Path=/" becomes "tavi_form=x". Another cookie's
  // header leaves the field empty.
  if (set_cookie.rfind("tavi_form=", 0) == 0) out.form_cookie = set_cookie.substr(0, set_cookie.find(';'));
  return out;
}

HttpResult PostConfirm(HttpsClient& http, const std::string& page_path, const std::string& form_token,
                       const std::string& cookies, const std::vector<std::string>& headers, const std::string& learner) {
  std::vector<std::string> h = headers;
  h.push_back("Content-Type: application/x-www-form-urlencoded");
  if (!cookies.empty()) h.push_back("Cookie: " + cookies);
  // Values are joined without URL encoding, so callers pass form-safe text.
  return http.Post(page_path + "/confirm", "form_token=" + form_token + (learner.empty() ? "" : "&learner=" + learner), h);
}

HttpResult ConfirmOnPhone(HttpsClient& http, const std::string& base_url, const std::string& page_path,
                          const std::string& phone_cookie, const std::string& learner) {
  LoginPage page = OpenLoginPage(http, page_path, phone_cookie);
  if (page.page.status != 200) return page.page;
  std::string cookies = page.form_cookie;
  if (!phone_cookie.empty()) cookies += "; " + phone_cookie;
  return PostConfirm(http, page_path, page.form_token, cookies,
                     {"Origin: " + base_url, "Sec-Fetch-Site: same-origin"}, learner);
}

}  // namespace service_test
