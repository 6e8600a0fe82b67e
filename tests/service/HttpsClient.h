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

}  // namespace service_test
