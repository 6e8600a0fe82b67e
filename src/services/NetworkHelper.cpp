/*
 * Runs an HTTP request on subscription and reports it as a stream of events. Two paths feed the
 * subscriber from one shared Exchange: the receiver's callbacks report arriving bytes, and a
 * check, made at once and then every frame, reports upload progress and finally the response or
 * the network error. Disposing the subscription aborts the request. A request can be sent only
 * once, so subscribing again with the same one fails.
 */
#include "services/NetworkHelper.h"

#include <exception>

#include "platform/Log.h"
#include "platform/rx/FrameStreams.h"
#include "services/DownloadHandlerCustom.h"

using platform::HttpRequest;
using platform::rx::Error;
using platform::rx::Observable;
using platform::rx::Subscriber;

double NetworkHelper::s_request_timeout = NetworkHelper::kRequestTimeout;

std::shared_ptr<HttpRequest> NetworkHelper::CreateRequest(const std::string& url, const std::string& method) {
  auto request = std::make_shared<HttpRequest>(url, method);
  // The limit is read when the request is made, so changing s_request_timeout later does not
  // affect requests that already exist.
  request->timeout = s_request_timeout;
  return request;
}

namespace {

// The state of one subscription's exchange.
struct Exchange {
  // Both progress events are single objects, updated in place and delivered again each time, so a
  // subscriber that keeps the pointer sees its numbers change.
  std::shared_ptr<UploadEvent> upload = std::make_shared<UploadEvent>();
  std::shared_ptr<NetworkHelper::DownloadEvent> download = std::make_shared<NetworkHelper::DownloadEvent>();
  std::vector<std::uint8_t> buffer;
};

void Fail(const Subscriber<ResponseEventPtr>& s, const std::string& text) {
  // Nothing is logged or reported once the subscription has ended, so a cancelled exchange does
  // not show up as a failure.
  if (s.IsDisposed()) return;
  platform::Log::Warning("NetworkHelper: " + text);
  s.OnError(Error{text});
}

// Hands an event to the subscriber; an exception it throws ends the sequence with that error.
bool Deliver(const Subscriber<ResponseEventPtr>& s, ResponseEventPtr event) {
  try {
    s.OnNext(event);
    return true;
  } catch (const std::exception& e) {
    Fail(s, e.what());
  } catch (...) {
    Fail(s, "unknown error while handling a response event");
  }
  return false;
}

}  // namespace

Observable<ResponseEventPtr> NetworkHelper::GetResponse(std::shared_ptr<HttpRequest> request,
                                                        std::optional<std::vector<std::uint8_t>> data,
                                                        std::optional<std::string> content_type, bool buffer_data) {
  return Observable<ResponseEventPtr>([request, data, content_type, buffer_data](
                                          const Subscriber<ResponseEventPtr>& s) {
    if (s.IsDisposed()) return;
    if (request->isSent()) {
      // One request is one exchange; a retry makes a new request.
      Fail(s, "the request was already sent");
      return;
    }
    auto ex = std::make_shared<Exchange>();
    // A body already set on the request wins, and data and content_type are then ignored.
    if (!request->hasBody() && data) {
      ex->upload->total = static_cast<int>(data->size());
      request->SetRawBody(*data, content_type);
    }
    // A receiver already set on the request is kept. Nothing fills ex->buffer then, so the
    // response carries no data.
    if (!request->receiver) {
      auto download = ex->download;
      request->receiver = std::make_shared<DownloadHandlerCustom>(
          [download](std::uint64_t length) { download->total = static_cast<int>(length); },
          [s, ex, buffer_data](const std::uint8_t* chunk, std::size_t len) {
            if (s.IsDisposed()) return false;
            if (len > 0) {
              if (buffer_data) {
                ex->buffer.insert(ex->buffer.end(), chunk, chunk + len);
              } else if (!Deliver(s, std::make_shared<DataEvent>(std::vector<std::uint8_t>(chunk, chunk + len)))) {
                return true;
              }
            }
            auto& d = *ex->download;
            d.received += static_cast<int>(len);
            if (d.is_done) return true;
            // The event that reaches total is the last one: with 1000 bytes announced, chunks of
            // 600 and 400 give events at 600 and 1000, the second with is_done set.
            if (d.received >= d.total) d.is_done = true;
            Deliver(s, ex->download);
            return true;
          },
          [] {});
    }
    request->Send();
    // A cancelled exchange stops at once rather than at its next chunk. Weakly: the request's
    // receiver holds this subscriber, so a strong hold here would keep both alive forever when
    // nobody disposes (the per-frame check below keeps the request while the exchange runs).
    std::weak_ptr<HttpRequest> weak_request = request;
    s.subscription().OnDispose([weak_request] {
      if (auto r = weak_request.lock()) r->Abort();
    });

    // Returns true once the sequence has ended (or was cancelled).
    auto check = [s, ex, request]() -> bool {
      if (request->isDone()) {
        if (request->isNetworkError()) {
          Fail(s, request->error());
          return true;
        }
        auto response = std::make_shared<ResponseData>();
        response->status_code = static_cast<int>(request->responseCode());
        response->content_type = request->GetResponseHeader("Content-Type");
        // The buffer can be moved out because this branch ends the sequence and nothing reads it
        // again.
        response->data = std::move(ex->buffer);
        // After a throwing handler the sequence has already ended with an error, so it must not
        // complete as well.
        if (Deliver(s, response)) s.OnCompleted();
        return true;
      }
      if (s.IsDisposed()) return true;
      auto& u = *ex->upload;
      u.sent = static_cast<int>(request->uploadedBytes());
      // Progress goes out on each check until one reports everything sent; after that the upload
      // stays silent.
      if (!u.is_done) {
        if (u.sent >= u.total) u.is_done = true;
        Deliver(s, ex->upload);
      }
      return s.IsDisposed();
    };
    // An exchange that has already ended needs no frame subscription.
    if (check()) return;
    auto frames = std::make_shared<platform::rx::Subscription>();
    *frames = platform::rx::EveryUpdate().Subscribe(
        [s, check](long long) {
          if (s.IsDisposed()) return;
          check();
        },
        [s](const Error& e) { Fail(s, e.message); });
    s.subscription().Add(*frames);
  });
}
