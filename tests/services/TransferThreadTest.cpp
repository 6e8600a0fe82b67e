// Transfers run on the client's own thread while what they receive is handed on between frames
// on the main thread: a body far larger than the thread may hold arrives whole through slow
// frames (the transfer pauses and resumes), and a receiver that answers false stops it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/HttpClient.h"
#include "platform/HttpReceiver.h"
#include "platform/HttpRequest.h"
#include "services/AssetFixture.h"

namespace services_test {
namespace {

class Collect : public platform::HttpReceiver {
 public:
  explicit Collect(size_t stop_after = 0) : stop_after_(stop_after) {}
  void ReceiveContentLengthHeader(std::uint64_t length) override { announced = length; }
  bool ReceiveData(const std::uint8_t* data, std::size_t length) override {
    if (std::this_thread::get_id() != main) off_main = true;
    bytes.append(reinterpret_cast<const char*>(data), length);
    ++chunks;
    return stop_after_ == 0 || bytes.size() < stop_after_;
  }
  void CompleteContent() override { completed = true; }

  std::thread::id main = std::this_thread::get_id();
  std::string bytes;
  std::uint64_t announced = 0;
  int chunks = 0;
  bool completed = false;
  bool off_main = false;

 private:
  size_t stop_after_;
};

class TransferThreadTest : public AssetFixture {
 protected:
  std::shared_ptr<platform::HttpRequest> Get(const std::string& path, std::shared_ptr<Collect> into) {
    auto r = std::make_shared<platform::HttpRequest>(service().BaseUrl() + "/assets/" + path, "GET");
    r->timeout = 60;
    r->receiver = std::move(into);
    r->Send();
    return r;
  }
  // Frames 40 ms apart: the thread receives far more than a frame hands on.
  void SlowFramesUntilDone(const platform::HttpRequest& r) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!r.isDone() && std::chrono::steady_clock::now() < deadline) {
      app_->Step(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(r.isDone()) << "timed out";
  }
};

TEST_F(TransferThreadTest, LargeBodyThroughSlowFramesArrivesWholeOnTheMainThread) {
  const std::string path = "TAVI/v9.0.0/thread/large.ab";
  const std::string body = Content((48u << 20) + 123, 3);  // three times what the thread may hold
  Publish(service(), path, body);
  auto got = std::make_shared<Collect>();
  auto r = Get(path, got);
  SlowFramesUntilDone(*r);
  EXPECT_FALSE(r->isNetworkError()) << r->error();
  EXPECT_EQ(r->responseCode(), 200);
  EXPECT_EQ(got->announced, body.size());
  EXPECT_TRUE(got->completed);
  EXPECT_FALSE(got->off_main) << "a chunk was handed on off the main thread";
  EXPECT_EQ(got->bytes.size(), body.size());
  EXPECT_TRUE(got->bytes == body) << "the body arrived changed";
}

TEST_F(TransferThreadTest, ReceiverAnsweringFalseStopsTheTransfer) {
  const std::string path = "TAVI/v9.0.0/thread/stopped.ab";
  Publish(service(), path, Content(8u << 20, 4));
  auto got = std::make_shared<Collect>(64 * 1024);
  auto r = Get(path, got);
  SlowFramesUntilDone(*r);
  EXPECT_TRUE(r->isNetworkError());
  EXPECT_EQ(r->error(), "transfer stopped by the receiver");
  EXPECT_FALSE(got->completed);
  int chunks = got->chunks;
  for (int i = 0; i < 10; ++i) app_->Step(1.0 / 60);
  EXPECT_EQ(got->chunks, chunks) << "chunks handed on after the receiver said stop";
}

// A request delivered to a worker is drained on that worker as the bytes come, with no frame at
// all, through the bound a transfer may hold; another thread's Stop ends the drain at once.
TEST_F(TransferThreadTest, WorkerDrainsItsTransferWithoutFramesAndStopsWhenTold) {
  const std::string path = "TAVI/v9.0.0/thread/worker.ab";
  const std::string body = Content((24u << 20) + 7, 5);  // three times what the transfer may hold
  Publish(service(), path, body);
  auto request = [&](std::shared_ptr<Collect> into) {
    auto r = std::make_shared<platform::HttpRequest>(service().BaseUrl() + "/assets/" + path, "GET");
    r->timeout = 60;
    r->delivery = platform::HttpDelivery::Worker;
    r->receiver = std::move(into);
    return r;
  };

  std::shared_ptr<Collect> got;
  std::shared_ptr<platform::HttpRequest> whole;
  std::thread([&] {
    got = std::make_shared<Collect>();  // its "main" is this worker
    whole = request(got);
    whole->Send();
    platform::HttpClient::Instance().Drain(whole);
  }).join();
  ASSERT_TRUE(whole->isDone());
  EXPECT_FALSE(whole->isNetworkError()) << whole->error();
  EXPECT_EQ(whole->responseCode(), 200);
  EXPECT_EQ(got->announced, body.size());
  EXPECT_TRUE(got->completed);
  EXPECT_FALSE(got->off_main) << "a chunk was handed on off the worker";
  EXPECT_TRUE(got->bytes == body) << "the body arrived changed";

  // A slow worker, stopped from here once it has some of the body.
  struct Slow : Collect {
    std::atomic<size_t> seen{0};
    bool ReceiveData(const std::uint8_t* data, std::size_t length) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Collect::ReceiveData(data, length);
      seen = bytes.size();
      return true;
    }
  };
  auto slow = std::make_shared<Slow>();
  auto stopped = request(slow);
  std::atomic<bool> sent{false}, drained{false};
  std::thread worker([&] {
    stopped->Send();
    sent = true;
    platform::HttpClient::Instance().Drain(stopped);
    drained = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!sent || slow->seen == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(slow->seen.load(), 0u);
  platform::HttpClient::Instance().Stop(*stopped);
  const auto stop_time = std::chrono::steady_clock::now();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_time, std::chrono::milliseconds(500));
  EXPECT_TRUE(drained);
  EXPECT_TRUE(stopped->isNetworkError());
  EXPECT_EQ(stopped->error(), "aborted");
  EXPECT_LT(slow->bytes.size(), body.size());
  EXPECT_FALSE(slow->completed);
}

}  // namespace
}  // namespace services_test
