// The platform's HTTP client over real HTTPS (the reference service and a scripted peer): its
// transfers run on a thread of their own, while everything a request shows — receiver calls,
// status, headers, completion — changes only on the main thread when the client is polled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/HttpClient.h"
#include "platform/HttpRequest.h"
#include "services/AssetFixture.h"
#include "services/ScriptedPeer.h"

namespace services_test {
namespace {

using platform::HttpClient;
using platform::HttpRequest;
using namespace std::chrono_literals;

// Records what the client hands over and on which thread; runs of data calls count as one entry.
class RecordingReceiver : public platform::HttpReceiver {
 public:
  void ReceiveContentLengthHeader(std::uint64_t length) override { Note("length " + std::to_string(length)); }
  bool ReceiveData(const std::uint8_t* data, std::size_t n) override {
    if (calls.empty() || calls.back() != "data") Note("data");
    threads.insert(std::this_thread::get_id());
    body.append(reinterpret_cast<const char*>(data), n);
    ++pieces;
    return on_data ? on_data(n) : true;
  }
  void CompleteContent() override { Note("complete"); }

  std::function<bool(std::size_t)> on_data;
  std::vector<std::string> calls;
  std::set<std::thread::id> threads;
  std::string body;
  int pieces = 0;

 private:
  void Note(std::string what) {
    threads.insert(std::this_thread::get_id());
    calls.push_back(std::move(what));
  }
};

class HttpClientTest : public AssetFixture {
 protected:
  void TearDown() override {
    AssetFixture::TearDown();
    HttpClient::Instance().SetPendingLimit(HttpClient::kDefaultPendingLimit);
  }

  std::string AssetUrl(const std::string& path) const { return service().BaseUrl() + "/assets/" + path; }

  static std::shared_ptr<HttpRequest> Get(const std::string& url, std::shared_ptr<RecordingReceiver> receiver,
                                          double timeout = 30) {
    auto request = std::make_shared<HttpRequest>(url, "GET");
    request->timeout = timeout;
    request->receiver = std::move(receiver);
    return request;
  }

  // A peer whose "/endless" sends 16 KB pieces every 10 ms for up to 20 s and counts the
  // exchanges the client dropped.
  void StartEndlessPeer() {
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    peer_->server().Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string piece(16 * 1024, 'x');
        for (int i = 0; i < 2000; ++i) {
          if (!sink.write(piece.data(), piece.size())) {
            ++dropped_;
            return false;
          }
          std::this_thread::sleep_for(10ms);
        }
        sink.done();
        return true;
      });
    });
    peer_->Start();
  }
  std::string EndlessUrl() const { return "https://127.0.0.1:" + std::to_string(peer_->port()) + "/endless"; }

  std::unique_ptr<ScriptedPeer> peer_;
  std::atomic<int> dropped_{0};
};

TEST_F(HttpClientTest, EverythingIsHandedOverOnTheMainThreadWhenPolled) {
  const std::string path = "TAVI/http/whole.ab";
  const std::string bytes = Content(2 * 1024 * 1024 + 3, 21);
  Publish(service(), path, bytes);
  auto receiver = std::make_shared<RecordingReceiver>();
  auto request = Get(AssetUrl(path), receiver);
  long status_at_first_byte = -1;
  receiver->on_data = [&, weak = std::weak_ptr<HttpRequest>(request)](std::size_t) {
    if (status_at_first_byte < 0) status_at_first_byte = weak.lock()->responseCode();
    return true;
  };
  request->Send();
  // The transfer thread fetches meanwhile; none of it shows before the main thread polls.
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(request->isDone());
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_TRUE(request->responseHeaders().empty());
  EXPECT_TRUE(receiver->calls.empty());

  ASSERT_TRUE(PumpUntil([&] { return request->isDone(); }));
  EXPECT_FALSE(request->isNetworkError()) << request->error();
  EXPECT_EQ(request->responseCode(), 200);
  EXPECT_EQ(request->GetResponseHeader("content-length"), std::to_string(bytes.size()));
  EXPECT_EQ(status_at_first_byte, 200) << "the status is in place before the body";
  EXPECT_EQ(receiver->calls,
            (std::vector<std::string>{"length " + std::to_string(bytes.size()), "data", "complete"}));
  EXPECT_TRUE(receiver->body == bytes);
  EXPECT_EQ(receiver->threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
  EXPECT_EQ(HttpClient::Instance().activeCount(), 0);
}

// Transfers started together, with and without parking for lack of room: each request gets its
// own answer whole, GETs of packages of different sizes, POSTs whose answers name what they
// sent, and requests that want no body at all.
TEST_F(HttpClientTest, ConcurrentTransfersEachGetTheirOwnAnswer) {
  const int kFiles = 12;
  std::vector<std::string> paths, contents;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back("TAVI/http/many" + std::to_string(i) + ".ab");
    contents.push_back(Content(i * 61 * 1024 + i, 30 + i));  // the first one is empty
    Publish(service(), paths.back(), contents.back());
  }
  for (std::size_t limit : {HttpClient::kDefaultPendingLimit, std::size_t{48 * 1024}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    HttpClient::Instance().SetPendingLimit(limit);
    std::vector<std::shared_ptr<HttpRequest>> gets, posts, bare;
    std::vector<std::shared_ptr<RecordingReceiver>> get_bodies, post_bodies;
    for (int i = 0; i < kFiles; ++i) {
      get_bodies.push_back(std::make_shared<RecordingReceiver>());
      gets.push_back(Get(AssetUrl(paths[i]), get_bodies.back()));
      post_bodies.push_back(std::make_shared<RecordingReceiver>());
      posts.push_back(std::make_shared<HttpRequest>(service().BaseUrl() + "/ott/v2/get_asset_info2", "POST"));
      posts.back()->receiver = post_bodies.back();
      std::string json = "{\"asset_path\":\"" + paths[i] + "\"}";
      posts.back()->SetRawBody(std::vector<std::uint8_t>(json.begin(), json.end()), "application/json");
      if (i % 3 == 0) bare.push_back(std::make_shared<HttpRequest>(AssetUrl(paths[i]), "GET"));
    }
    for (auto* list : {&gets, &posts, &bare})
      for (auto& r : *list) r->Send();
    auto all_done = [&] {
      for (auto* list : {&gets, &posts, &bare})
        for (auto& r : *list)
          if (!r->isDone()) return false;
      return true;
    };
    ASSERT_TRUE(PumpUntil(all_done, 30.0));
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(paths[i]);
      EXPECT_FALSE(gets[i]->isNetworkError()) << gets[i]->error();
      EXPECT_EQ(gets[i]->responseCode(), 200);
      EXPECT_EQ(get_bodies[i]->body.size(), contents[i].size());
      EXPECT_TRUE(get_bodies[i]->body == contents[i]);
      EXPECT_EQ(get_bodies[i]->calls.back(), "complete");
      EXPECT_EQ(posts[i]->responseCode(), 200);
      EXPECT_EQ(posts[i]->uploadedBytes(), posts[i]->body()->size());
      EXPECT_NE(post_bodies[i]->body.find("\"url\":\"" + AssetUrl(paths[i]) + "\""), std::string::npos)
          << post_bodies[i]->body;
    }
    for (auto& r : bare) {
      EXPECT_FALSE(r->isNetworkError()) << r->error();
      EXPECT_EQ(r->responseCode(), 200);
    }
    EXPECT_EQ(HttpClient::Instance().activeCount(), 0);
  }
}

// With little room, a transfer waits in the client while the main thread is away, and
// nothing is lost or repeated when it goes on.
TEST_F(HttpClientTest, BytesWaitingForTheMainThreadAreBounded) {
  const std::string path = "TAVI/http/bounded.ab";
  const std::string bytes = Content(2 * 1024 * 1024, 41);
  Publish(service(), path, bytes);
  const std::size_t limit = 64 * 1024;
  HttpClient::Instance().SetPendingLimit(limit);
  auto receiver = std::make_shared<RecordingReceiver>();
  auto request = Get(AssetUrl(path), receiver);
  request->Send();
  // Long absences of the main thread first, in which the whole body could have arrived.
  std::size_t most_in_one_frame = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int frame = 0; !request->isDone() && std::chrono::steady_clock::now() < deadline; ++frame) {
    std::this_thread::sleep_for(frame < 4 ? 150ms : 2ms);
    const std::size_t before = receiver->body.size();
    app_->Step(1.0 / 60);
    most_in_one_frame = std::max(most_in_one_frame, receiver->body.size() - before);
  }
  ASSERT_TRUE(request->isDone());
  EXPECT_FALSE(request->isNetworkError()) << request->error();
  EXPECT_TRUE(receiver->body == bytes);
  // One piece of libcurl's may come on top of the bound; a piece is far below this slack.
  EXPECT_LE(most_in_one_frame, limit + 256 * 1024);
  EXPECT_GT(most_in_one_frame, 0u);
}

// The time limit covers the whole exchange, also the time a transfer waits for room.
TEST_F(HttpClientTest, TimeLimitEndsATransferThatWaitsForRoom) {
  StartEndlessPeer();
  HttpClient::Instance().SetPendingLimit(16 * 1024);
  auto receiver = std::make_shared<RecordingReceiver>();
  auto request = Get(EndlessUrl(), receiver, 1.0);
  request->Send();
  app_->Step(1.0 / 60);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(PumpUntil([&] { return request->isDone(); }, 5.0));
  EXPECT_TRUE(request->isNetworkError());
  EXPECT_NE(request->error().find("timed out"), std::string::npos) << request->error();
  EXPECT_LT(receiver->body.size(), 1024u * 1024u);
}

// However a transfer is stopped — by its owner before or during the body, or by its receiver —
// it ends at once as a network error, hands over nothing more (not even the pieces that had
// arrived with the one that stopped it), and the peer sees it dropped.
TEST_F(HttpClientTest, StoppedTransfersEndAtOnceAndHandOverNothingMore) {
  StartEndlessPeer();
  enum class Stop { AbortBeforeAnyPoll, AbortAfterFirstBytes, AbortInsideTheReceiver, ReceiverAnswersFalse };
  struct Case {
    const char* name;
    Stop stop;
    const char* error;
  };
  const Case cases[] = {
      {"abort before any poll", Stop::AbortBeforeAnyPoll, "aborted"},
      {"abort after the first bytes", Stop::AbortAfterFirstBytes, "aborted"},
      {"abort inside the receiver", Stop::AbortInsideTheReceiver, "aborted"},
      {"receiver answers false", Stop::ReceiverAnswersFalse, "transfer stopped by the receiver"},
  };
  int expected_drops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = std::make_shared<RecordingReceiver>();
    auto request = Get(EndlessUrl(), receiver);
    std::weak_ptr<HttpRequest> weak = request;
    receiver->on_data = [&c, weak](std::size_t) {
      if (c.stop == Stop::AbortInsideTheReceiver) weak.lock()->Abort();
      return c.stop != Stop::ReceiverAnswersFalse;
    };
    request->Send();
    // Several pieces wait on the transfer thread by now.
    std::this_thread::sleep_for(200ms);
    if (c.stop == Stop::AbortBeforeAnyPoll) {
      request->Abort();
    } else {
      ASSERT_TRUE(PumpUntil([&] { return !receiver->body.empty(); }));
      if (c.stop == Stop::AbortAfterFirstBytes) request->Abort();
      else EXPECT_EQ(receiver->pieces, 1);
    }
    EXPECT_TRUE(request->isDone());
    EXPECT_TRUE(request->isNetworkError());
    EXPECT_EQ(request->error(), c.error);
    EXPECT_EQ(HttpClient::Instance().activeCount(), 0);
    const auto calls = receiver->calls;
    const std::size_t received = receiver->body.size();
    PumpFor(0.3);
    EXPECT_EQ(receiver->calls, calls);
    EXPECT_EQ(receiver->body.size(), received);
    if (c.stop == Stop::AbortBeforeAnyPoll) { EXPECT_TRUE(receiver->calls.empty()); }
    ++expected_drops;
    EXPECT_TRUE(PumpUntil([&] { return dropped_.load() >= expected_drops; }, 6.0));
  }
}

}  // namespace
}  // namespace services_test
