#pragma once
// NetworkHelper: one HTTP request as an asynchronous sequence of events — upload progress,
// download progress, received chunks when the body is not buffered, and last the response.
// Every exchange with the service goes through it, except those of a verified download, whose
// worker sends and drains its requests itself so that they never wait for a frame (AssetDownload). The sequence is cold: each subscription
// performs one whole exchange with fresh event objects, and disposing it cancels the exchange.
// An HTTP error status is a response, not an error; network failures and the time limit are.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpRequest.h"
#include "platform/rx/Observable.h"
#include "services/ResponseEvent.h"

class NetworkHelper {
 public:
  // Bytes of the response body received so far; `total` is the announced content length (0
  // until announced).
  class DownloadEvent : public ResponseEvent {
   public:
    bool is_done = false;
    int total = 0;
    int received = 0;
  };

  // The time limit of every request made here, in seconds. Only tests shorten it.
  static constexpr double kRequestTimeout = 30.0;
  static double s_request_timeout;

  static std::shared_ptr<platform::HttpRequest> CreateRequest(const std::string& url, const std::string& method);

  // `data` is the request body (none: the request goes without one); `content_type` its type
  // (none: the platform's default for raw bodies); `buffer_data` collects the body into
  // ResponseData::data, otherwise it arrives as DataEvents and ResponseData::data stays empty.
  static platform::rx::Observable<ResponseEventPtr> GetResponse(std::shared_ptr<platform::HttpRequest> request,
                                                                std::optional<std::vector<std::uint8_t>> data,
                                                                std::optional<std::string> content_type,
                                                                bool buffer_data);
};
