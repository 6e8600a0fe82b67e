// NetworkHelper against real HTTPS peers: the reference service and a scripted peer with the
// service's certificate. Each test records the exchange's events as text and compares once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "services/ScriptedPeer.h"
#include "services/ServicesFixture.h"

namespace services_test {
namespace {

using platform::rx::Observable;

// Turns an event into one comparable line, for example "download 0 3/9" for a download not done
// with 3 of 9 bytes received. The casts are tried in turn, and a type none of them knows gives
// "?", so an unexpected event shows up as a mismatch instead of vanishing.
std::string Describe(const ResponseEventPtr& e) {
  if (auto u = std::dynamic_pointer_cast<UploadEvent>(e))
    return "upload " + std::to_string(u->is_done) + " " + std::to_string(u->sent) + "/" + std::to_string(u->total);
  if (auto d = std::dynamic_pointer_cast<NetworkHelper::DownloadEvent>(e))
    return "download " + std::to_string(d->is_done) + " " + std::to_string(d->received) + "/" +
           std::to_string(d->total);
  if (auto c = std::dynamic_pointer_cast<DataEvent>(e)) return "data " + std::string(c->data.begin(), c->data.end());
  if (auto r = std::dynamic_pointer_cast<ResponseData>(e))
    return "response " + std::to_string(r->status_code) + " " + r->content_type.value_or("<none>") + " [" +
           r->Text() + "]";
  return "?";
}

// The peer is a member, so it goes only with the test object, after the fixture's TearDown has
// stepped its last frames and dropped the App.
class NetworkHelperTest : public ServicesFixture {
 protected:
  // Events are read as they arrive: the progress objects are reused.
  std::shared_ptr<Outcome<std::string>> Exchange(const std::string& url, const std::string& method,
                                                 std::optional<std::string> body, bool buffer,
                                                 double real_limit = 10.0) {
    auto request = NetworkHelper::CreateRequest(url, method);
    // An absent body stays nullopt and is not turned into an empty vector, so the two remain
    // different requests.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (body) bytes = std::vector<std::uint8_t>(body->begin(), body->end());
    // Select formats each event during delivery. Run then steps frames until the sequence ends;
    // past real_limit it fails the test and returns an outcome with neither error nor completion.
    return Run(NetworkHelper::GetResponse(request, bytes, std::nullopt, buffer).Select(Describe), real_limit);
  }

  // A peer whose routes send "aaa", "bbb", "ccc" 150 ms apart, with and without a length.
  void StartChunkPeer() {
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    // One call writes the whole body and the offset is ignored. A failed write means the client
    // has gone, which is recorded for the test thread.
    auto chunks = [this](size_t, httplib::DataSink& sink) {
      for (const char* c : {"aaa", "bbb", "ccc"}) {
        if (!sink.write(c, 3)) {
          peer_dropped_ = true;
          return false;
        }
        // The pause keeps neighbouring chunks from being read as one, since the tests expect
        // exactly three data events.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      return true;
    };
    peer_->server().Get("/three", [chunks](const httplib::Request&, httplib::Response& res) {
      // The declared length is 3 chunks of 3 bytes, so progress can run 3/9, 6/9, 9/9.
      res.set_content_provider(9, "text/plain", [chunks](size_t offset, size_t, httplib::DataSink& sink) {
        bool ok = chunks(offset, sink);
        return ok;
      });
    });
    peer_->server().Get("/unsized", [chunks](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [chunks](size_t offset, httplib::DataSink& sink) {
        if (!chunks(offset, sink)) return false;
        // Without a length only done() marks the end of the body; otherwise the server would call
        // the provider again.
        sink.done();
        return true;
      });
    });
    peer_->server().Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // 100 writes 50 ms apart last about 5 seconds unless a write fails first.
        for (int i = 0; i < 100; ++i) {
          if (!sink.write("xyz", 3)) {
            peer_dropped_ = true;
            return false;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        sink.done();
        return true;
      });
    });
    // The routes must be set before Start. PointAt then replaces the current settings, so PeerUrl
    // leads to this peer and no longer to the shared service.
    PointAt(peer_->Start(), service().CaPath());
  }
  std::string PeerUrl(const std::string& path) { return platform::Settings::Current().ServiceBaseUrl() + path; }

  std::unique_ptr<ScriptedPeer> peer_;
  // Atomic because the peer's threads set it while the test thread polls it.
  std::atomic<bool> peer_dropped_{false};
};

TEST_F(NetworkHelperTest, RequestsHaveThirtySecondsByDefault) {
  // SetUp puts s_request_timeout back before each test, so the shorter limit set by another test
  // cannot leak in here.
  EXPECT_DOUBLE_EQ(NetworkHelper::CreateRequest("https://127.0.0.1/", "GET")->timeout, 30.0);
}

TEST_F(NetworkHelperTest, PostWithoutBodyDeliversOneDoneUploadThenTheResponse) {
  auto out = Exchange(platform::Settings::Current().ServiceBaseUrl() + "/ott/v1/get_wxpublic_code", "POST",
                      std::nullopt, true);
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  ASSERT_EQ(out->values.size(), 3u);
  const std::string& response = out->values[2];
  // Only the start is fixed: the first bracket is added by Describe, the brace opens the JSON
  // body.
  ASSERT_EQ(response.rfind("response 200 application/json [{", 0), 0u) << response;
  // The body length, as the download event must have counted it.
  std::string body = response.substr(response.find('[') + 1);
  // Drops the closing bracket added by Describe: "[{}]" is cut to "{}]" and then "{}", giving a
  // length of 2.
  body.pop_back();
  std::string n = std::to_string(body.size());
  EXPECT_EQ(out->values, (std::vector<std::string>{"upload 1 0/0", "download 1 " + n + "/" + n, response}));
}

TEST_F(NetworkHelperTest, ErrorStatusWithBodyIsAResponseNotAnError) {
  std::string body = R"({"session":"no-such-session"})";
  auto out = Exchange(platform::Settings::Current().ServiceBaseUrl() + "/ott/v1/get_wxpublic_code_result", "POST",
                      body, true);
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  ASSERT_FALSE(out->values.empty());
  // Upload progress every frame until one done event; then the response.
  const std::string n = std::to_string(body.size());
  // The body has 29 bytes, so this skips any number of "upload 0 0/29" lines, even none, as their
  // count depends on how many frames the upload took.
  size_t done_at = 0;
  while (done_at < out->values.size() && out->values[done_at] == "upload 0 0/" + n) ++done_at;
  // Guarantees both a done event at done_at and at least one event after it before either is read.
  ASSERT_LT(done_at + 1, out->values.size());
  EXPECT_EQ(out->values[done_at], "upload 1 " + n + "/" + n);
  EXPECT_EQ(out->values.back().rfind("response 404 ", 0), 0u) << out->values.back();
  EXPECT_EQ(out->values.back().find("[]"), std::string::npos) << "the 404 body is kept";
}

TEST_F(NetworkHelperTest, UnbufferedBodyArrivesAsChunksInOrder) {
  StartChunkPeer();
  struct Case {
    const char* path;
    std::vector<std::string> expected;
  };
  // Each chunk comes as a data event ahead of its progress. The final response has an empty text
  // because the body was already handed out.
  const Case cases[] = {
      {"/three",
       {"upload 1 0/0", "data aaa", "download 0 3/9", "data bbb", "download 0 6/9", "data ccc", "download 1 9/9",
        "response 200 text/plain []"}},
      // Without a length the first chunk completes the only download event.
      {"/unsized",
       {"upload 1 0/0", "data aaa", "download 1 3/0", "data bbb", "data ccc", "response 200 text/plain []"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = Exchange(PeerUrl(c.path), "GET", std::nullopt, false);
    ASSERT_TRUE(out->completed) << out->error.value_or("");
    EXPECT_EQ(out->values, c.expected);
  }
}

TEST_F(NetworkHelperTest, BufferedBodyIsCollectedIntoTheResponse) {
  StartChunkPeer();
  auto out = Exchange(PeerUrl("/three"), "GET", std::nullopt, true);
  ASSERT_TRUE(out->completed);
  // The same progress as unbuffered, but without data events: the nine bytes appear only in the
  // response text.
  EXPECT_EQ(out->values, (std::vector<std::string>{"upload 1 0/0", "download 0 3/9", "download 0 6/9",
                                                   "download 1 9/9", "response 200 text/plain [aaabbbccc]"}));
}

TEST_F(NetworkHelperTest, DisposingMidDownloadStopsTheTransferSilently) {
  StartChunkPeer();
  auto request = NetworkHelper::CreateRequest(PeerUrl("/endless"), "GET");
  auto out = std::make_shared<Outcome<std::string>>();
  // Declared ahead of the subscription so that the handler can dispose it from inside a delivery,
  // the case under test.
  platform::rx::Subscription sub;
  sub = NetworkHelper::GetResponse(request, std::nullopt, std::nullopt, false)
            .Select(Describe)
            .Subscribe(
                [&](const std::string& e) {
                  out->values.push_back(e);
                  if (e.rfind("data", 0) == 0) sub.Dispose();
                },
                [out](const platform::rx::Error& e) { out->error = e.message; }, [out] { out->completed = true; });
  PumpUntil([&] { return !out->values.empty() && out->values.back().rfind("data", 0) == 0; });
  // At one write per 50 ms the peer would offer about ten more chunks in this time, so a late
  // event would be seen.
  PumpFor(0.5);
  // One data event and nothing after it; a busy main thread may take two chunks at once.
  ASSERT_EQ(out->values.size(), 2u);
  EXPECT_EQ(out->values[0], "upload 1 0/0");
  EXPECT_THAT(out->values[1], ::testing::MatchesRegex("data (xyz)+"));
  // Disposal reports neither an error nor completion, though the request itself counts as done.
  EXPECT_FALSE(out->ended());
  EXPECT_TRUE(request->isDone());
  // The peer notices only when a write fails, so this waits for proof that the connection was
  // really closed.
  PumpUntil([&] { return peer_dropped_.load(); }, 6.0);
}

TEST_F(NetworkHelperTest, ServerThatNeverAnswersEndsWithAnErrorAtTheLimit) {
  // A slow service of its own leaves the shared one quick for the other tests.
  service_test::ServiceProcess slow({"--latency", "4000"});
  slow.Start();
  UseService(slow);
  // Must be set before Exchange, which creates the request.
  NetworkHelper::s_request_timeout = 1.0;
  auto start = std::chrono::steady_clock::now();
  auto out = Exchange(platform::Settings::Current().ServiceBaseUrl() + "/ott/v1/get_wxpublic_code", "POST",
                      std::nullopt, true);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(out->error.has_value());
  EXPECT_FALSE(out->completed);
  // The lower bound shows the limit ended the request and not an early failure; the upper one
  // shows it did not wait for the answer.
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(out->values, (std::vector<std::string>{"upload 1 0/0"}));
  EXPECT_TRUE(LogHas("NetworkHelper: " + *out->error)) << *out->error;
}

TEST_F(NetworkHelperTest, CertificateOfAnotherAuthorityIsRefused) {
  service_test::ServiceProcess other;
  other.Start();
  PointAt(other.Port(), service().CaPath());  // trusts the first service's CA only
  auto out = Exchange(platform::Settings::Current().ServiceBaseUrl() + "/ott/v1/get_wxpublic_code", "POST",
                      std::nullopt, true);
  ASSERT_TRUE(out->error.has_value());
  EXPECT_NE(out->error->find("certificate"), std::string::npos) << *out->error;
  // The refusal came before any request was sent over the connection.
  EXPECT_EQ(CountRequests(other, "/ott/v1/get_wxpublic_code"), 0);
}

TEST_F(NetworkHelperTest, SubscriberThatThrowsEndsTheSequenceWithItsError) {
  auto request = NetworkHelper::CreateRequest(
      platform::Settings::Current().ServiceBaseUrl() + "/ott/v1/get_wxpublic_code", "POST");
  // The handler lets the progress events pass and throws on the response, so the exception leaves
  // the last delivery and must arrive as an error.
  auto out = Run(NetworkHelper::GetResponse(request, std::nullopt, std::nullopt, true).Do([](const ResponseEventPtr& e) {
    if (std::dynamic_pointer_cast<ResponseData>(e)) throw std::runtime_error("handler broke");
  }));
  EXPECT_EQ(out->error, "handler broke");
  EXPECT_TRUE(LogHas("NetworkHelper: handler broke"));
}

}  // namespace
}  // namespace services_test
