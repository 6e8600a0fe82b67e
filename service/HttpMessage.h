#pragma once
// One HTTP/1.1 request as the front hands it to the service, and the answer the service gives
// back. Bodies are whole in memory (they are bounded while they are read); a file answer is
// streamed from disk by the front.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace service {

class BodyShare;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // percent-decoded, without the query
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body's part of the service's memory budget, held as long as the request is.
  std::shared_ptr<BodyShare> body_share;
  std::string client_address;
  // Groups of the route pattern that matched `path`.
  std::vector<std::string> matches;

  // Case-insensitive header lookup; empty when absent.
  std::string Header(const std::string& name, size_t index = 0) const;
  size_t HeaderCount(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return HeaderCount(name) > 0; }
};

// A byte range of an open file, sent as the body.
struct FileBody {
  std::shared_ptr<int> fd;  // closed when the last holder lets go
  int64_t offset = 0;
  int64_t length = 0;
  // Drop the connection after this many body bytes (a fault switch); -1 for never.
  int64_t cut_after = -1;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;
  std::shared_ptr<FileBody> file;
  bool close = false;

  void SetHeader(const std::string& name, const std::string& value);
  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
};

}  // namespace service
