// Uploads of the trace batch: the 3-second spacing on the audio clock, Flush, records added
// while an upload is in flight, the device description sent once, failed uploads, and the
// whole road to the reference service and back out of its `traces` tool.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "json/JsonData.h"
#include "json/JsonMapper.h"
#include "services/ScriptedPeer.h"
#include "services/ServicesFixture.h"
#include "telemetry/TraceHelper.h"

namespace services_test {
namespace {

using JsonMapper_1_0::JsonData;
using JsonMapper_1_0::JsonMapper;

// The parts of an upload body that the tests compare; each record is reduced to its tags.
struct Batch {
  std::string device_id, device_info, app_info;
  std::vector<std::string> tags;
};

// A missing member makes at() throw, so a malformed body fails the test instead of reading as
// empty.
Batch ReadBatch(const std::string& body) {
  JsonData j = JsonMapper::ToObject<JsonData>(body);
  Batch b;
  b.device_id = *j.ObjectValue.at("device_id").StringValue;
  b.device_info = *j.ObjectValue.at("device_info").StringValue;
  b.app_info = *j.ObjectValue.at("app_info").StringValue;
  for (const auto& t : j.ObjectValue.at("traces").ArrayValue) b.tags.push_back(*t.ObjectValue.at("tags").StringValue);
  return b;
}

class TraceUploadTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    TraceHelper::ForgetRunState();
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    peer_->server().Post(TraceHelper::kUploadPath, [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        sessions_.push_back(req.has_header("X-Session-Token") ? req.get_header_value("X-Session-Token") : "-");
      }
      for (int i = 0; i < 2000 && hold_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.status = status_;
      res.set_content(status_ == 200 ? "" : "try later", "text/plain");
    });
    PointAt(peer_->Start(), service().CaPath());
  }
  void TearDown() override {
    hold_ = false;
    TraceHelper::ForgetRunState();
    ServicesFixture::TearDown();
    peer_.reset();
  }

  std::vector<Batch> Batches() {
    // Held while parsing, since the handler may add a body at the same time.
    std::lock_guard lock(mutex_);
    std::vector<Batch> out;
    for (const auto& b : bodies_) out.push_back(ReadBatch(b));
    return out;
  }
  size_t Requests() {
    std::lock_guard lock(mutex_);
    return bodies_.size();
  }
  std::vector<std::string> Queued() const {
    std::vector<std::string> out;
    for (const auto& r : TraceHelper::Queued()) out.push_back(r.tags);
    return out;
  }
  // Returns at once when no upload is running, so it can also follow a call that was not expected
  // to send. The result of PumpUntil is not looked at; the checks after it have to notice a
  // timeout.
  void WaitUntilSent() { PumpUntil([] { return !TraceHelper::s_tb_is_sending; }); }
  // Steps frames for a moment; an upload that was going to start would have reached the peer.
  void Settle(size_t expected_requests) {
    PumpFor(0.3);
    EXPECT_EQ(Requests(), expected_requests);
  }

  std::unique_ptr<ScriptedPeer> peer_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> sessions_;  // each upload's session header, "-" when it had none
  std::atomic<bool> hold_{false};
  std::atomic<int> status_{200};
};

using Tags = std::vector<std::string>;

TEST_F(TraceUploadTest, RecordsAddedDuringAnUploadStayQueued) {
  hold_ = true;
  TraceHelper::Trace("a");
  ASSERT_TRUE(PumpUntil([&] { return Requests() == 1; }));
  for (const char* t : {"b", "c", "d"}) {
    clock_->Advance(0.3);
    TraceHelper::Trace(t);
  }
  Settle(1);
  hold_ = false;
  WaitUntilSent();
  EXPECT_EQ(Queued(), (Tags{"b", "c", "d"}));

  // Once the upload has ended, a Flush sends the three together.
  TraceHelper::Flush();
  WaitUntilSent();
  EXPECT_TRUE(Queued().empty());
  auto batches = Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].tags, Tags{"a"});
  EXPECT_EQ(batches[1].tags, (Tags{"b", "c", "d"}));
  // The description goes with the first successful upload only.
  EXPECT_EQ(batches[0].device_info, TraceHelper::GetDeviceInfo());
  EXPECT_EQ(batches[0].device_info.rfind("DM:", 0), 0u);
  EXPECT_NE(batches[0].device_info.find("\nOS:"), std::string::npos);
  EXPECT_EQ(batches[1].device_info, "");
  for (const auto& b : batches) {
    EXPECT_EQ(b.device_id, TraceHelper::GetDeviceID());
    EXPECT_EQ(b.app_info, TraceHelper::GetAppInfo());
  }
}

// The service counts a learner's records only from uploads the learner's session came with.
TEST_F(TraceUploadTest, EachUploadCarriesTheSessionOfThatMoment) {
  TraceHelper::Trace("before-login");
  ASSERT_TRUE(PumpUntil([&] { return Requests() == 1; }));
  WaitUntilSent();
  CacheHelper::s_session_token = "session-of-learner";
  clock_->Advance(3.5);
  TraceHelper::Trace("after-login");
  ASSERT_TRUE(PumpUntil([&] { return Requests() == 2; }));
  WaitUntilSent();
  std::lock_guard lock(mutex_);
  EXPECT_EQ(sessions_, (std::vector<std::string>{"-", "session-of-learner"}));
  EXPECT_EQ(ReadBatch(bodies_[1]).tags, Tags{"after-login"}) << "the body is the batch alone";
}

// A Flush while an upload is in flight sends nothing then, and what is queued goes the moment
// that upload ends, whether it was taken or not: an exit path's last records are not left behind.
TEST_F(TraceUploadTest, FlushDuringAnUploadSendsTheRestWhenItEnds) {
  for (int status : {200, 503}) {
    SCOPED_TRACE(status);
    TraceHelper::ForgetRunState();
    clock_->Set(10);
    const size_t before = Requests();
    status_ = status;
    hold_ = true;
    TraceHelper::Trace("a");
    ASSERT_TRUE(PumpUntil([&] { return Requests() == before + 1; }));
    TraceHelper::Trace("quit");
    TraceHelper::Flush();
    Settle(before + 1);
    EXPECT_TRUE(TraceHelper::s_tb_is_sending);
    hold_ = false;
    ASSERT_TRUE(PumpUntil([&] { return Requests() == before + 2 && !TraceHelper::s_tb_is_sending; }));
    const Tags rest = status == 200 ? Tags{"quit"} : Tags{"a", "quit"};
    EXPECT_EQ(Batches().back().tags, rest);
    EXPECT_EQ(Queued(), status == 200 ? Tags{} : rest);
    // Kept once: the next records wait for the spacing again.
    TraceHelper::Trace("later");
    Settle(before + 2);
  }
  status_ = 200;
}

// The limit is exclusive: exactly 3.0 seconds after the last start nothing goes out, 3.01 does.
// The spacing is counted from the start of an upload, not from its end.
TEST_F(TraceUploadTest, ThreeSecondsBetweenUploadStarts) {
  struct Case {
    double after;  // audio-clock seconds after the last upload started
    bool sends;
  } cases[] = {{0.5, false}, {2.99, false}, {3.0, false}, {3.01, true}, {60, true}};
  for (const auto& c : cases) {
    TraceHelper::Trace("first");
    WaitUntilSent();
    size_t before = Requests();
    double start = TraceHelper::s_tb_last_send_time;
    // Set from the recorded start, not advanced, so the distance does not depend on what the clock
    // showed before.
    clock_->Set(start + c.after);
    TraceHelper::Trace("next");
    Settle(before + (c.sends ? 1 : 0));
    EXPECT_EQ(Queued().empty(), c.sends) << c.after;
    WaitUntilSent();
    // The next case starts from a fresh spacing.
    clock_->Advance(10);
    // In the cases that did not send, "next" is still queued and has to go out before the next
    // case counts requests.
    TraceHelper::Flush();
    WaitUntilSent();
    clock_->Advance(10);
  }
}

// Flush does not wait for the spacing after an earlier upload, but the clock itself must have
// passed 3 seconds, and here too 3.0 is not enough.
TEST_F(TraceUploadTest, FlushInTheFirstThreeSecondsSendsNothing) {
  struct Case {
    double clock;
    bool sends;
  } cases[] = {{0, false}, {2.5, false}, {3.0, false}, {3.2, true}};
  for (const auto& c : cases) {
    // Forgets the last start as well as the queue; without this the clock, which is set back for
    // each case, would be compared with the start of an older upload.
    TraceHelper::ForgetRunState();
    size_t before = Requests();
    clock_->Set(c.clock);
    TraceHelper::Trace("early");
    TraceHelper::Flush();
    Settle(before + (c.sends ? 1 : 0));
    WaitUntilSent();
    EXPECT_EQ(Queued().empty(), c.sends) << c.clock;
  }
}

TEST_F(TraceUploadTest, FailedUploadKeepsEverything) {
  status_ = 503;
  TraceHelper::Trace("a");
  WaitUntilSent();
  EXPECT_TRUE(LogHas("UploadTraceBundle: 503, try later"));
  EXPECT_TRUE(LogHas("    Trace Error: UploadTraceBundle"));
  EXPECT_EQ(Queued(), Tags{"a"});
  clock_->Advance(1);
  TraceHelper::Trace("b");  // within 3 s of the failed start
  // Still only the failed request: a failed start counts for the spacing just like a successful
  // one.
  Settle(1);
  status_ = 200;
  // Now 1 + 2.5 = 3.5 seconds after the failed start, so the next Trace sends the whole queue.
  clock_->Advance(2.5);
  TraceHelper::Trace("c");
  WaitUntilSent();
  EXPECT_TRUE(Queued().empty());
  auto batches = Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].tags, (Tags{"a", "b", "c"}));
  // Nothing was delivered before, so the description is still there.
  EXPECT_EQ(batches[1].device_info, TraceHelper::GetDeviceInfo());
}

TEST_F(TraceUploadTest, NetworkFailureKeepsEverything) {
  int port = peer_->port();
  peer_.reset();  // nobody listens any more
  PointAt(port, service().CaPath());
  TraceHelper::Trace("lost?");
  WaitUntilSent();
  EXPECT_EQ(Queued(), Tags{"lost?"});
  bool warned = false;
  for (const auto& l : log_->lines()) warned |= l.text.rfind("    Trace Error: ", 0) == 0;
  EXPECT_TRUE(warned);
}

TEST_F(TraceUploadTest, ReachesTheReferenceService) {
  UseService(service());
  // The process id makes the rows of this run recognisable.
  const std::string unit = "unit-" + std::to_string(::getpid());
  TraceHelper::ClickUnit(unit, 1);
  WaitUntilSent();
  // Too soon for Trace to start an upload by itself, so both records wait and leave together with
  // the Flush.
  clock_->Advance(0.5);
  TraceHelper::Trace("show_reading", TraceParams{{"unit", unit}});
  TraceHelper::Trace("quit");
  TraceHelper::Flush();
  WaitUntilSent();
  ASSERT_TRUE(Queued().empty());

  std::string out;
  ASSERT_EQ(service().RunTool({"traces", "--last", "3", "--data-dir", service().DataDir()}, out), 0);
  std::vector<JsonData> rows;
  // Takes one JSON object per line; text after the last newline would not be read.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(JsonMapper::ToObject<JsonData>(out.substr(at, end - at)));
  ASSERT_EQ(rows.size(), 3u) << out;
  struct Expect {
    const char* tags;
    std::string msg;
  } expect[] = {  // the last three, oldest first
      {"click_unit", R"({"unit":")" + unit + R"(","type":1})"},
      {"show_reading", R"({"unit":")" + unit + "\"}"},
      {"quit", ""},
  };
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = rows[i].ObjectValue;
    EXPECT_EQ(*r.at("tags").StringValue, expect[i].tags);
    EXPECT_EQ(*r.at("msg").StringValue, expect[i].msg);
    EXPECT_EQ(r.at("trace_type").IntegerValue, 0);
    EXPECT_EQ(r.at("user_id").IntegerValue, -1);
    EXPECT_EQ(*r.at("device_id").StringValue, TraceHelper::GetDeviceID());
    EXPECT_EQ(*r.at("app_info").StringValue, TraceHelper::GetAppInfo());
  }
}

// While uploads keep failing the queue stops growing: the oldest records go, and the next
// upload that gets through says how many.
TEST_F(TraceUploadTest, QueueIsBoundedAndTheNextUploadCountsWhatWasDropped) {
  status_ = 503;
  TraceHelper::Trace("first");
  WaitUntilSent();
  const size_t extra = 7;
  for (size_t i = 0; i < TraceHelper::kMaxQueued + extra - 1; ++i) TraceHelper::Trace("r" + std::to_string(i));
  auto queued = Queued();
  ASSERT_EQ(queued.size(), TraceHelper::kMaxQueued);
  EXPECT_EQ(queued.front(), "r" + std::to_string(extra - 1)) << "the oldest went first";
  EXPECT_EQ(queued.back(), "r" + std::to_string(TraceHelper::kMaxQueued + extra - 2));
  int warnings = 0;
  for (const auto& l : log_->lines()) warnings += l.text.find("the trace queue is full") != std::string::npos;
  EXPECT_EQ(warnings, 1) << "one warning for the whole stretch";

  status_ = 200;
  clock_->Advance(4);
  TraceHelper::Flush();
  WaitUntilSent();
  std::string body;
  {
    std::lock_guard lock(mutex_);
    body = bodies_.back();
  }
  JsonData batch = JsonMapper::ToObject<JsonData>(body);
  const auto& traces = batch.ObjectValue.at("traces").ArrayValue;
  ASSERT_EQ(traces.size(), TraceHelper::kMaxQueued + 1);
  EXPECT_EQ(*traces[0].ObjectValue.at("tags").StringValue, TraceHelper::kDroppedTag);
  EXPECT_EQ(*traces[0].ObjectValue.at("msg").StringValue, R"({"count":7})");
  EXPECT_EQ(*traces[1].ObjectValue.at("tags").StringValue, "r6");
  EXPECT_TRUE(Queued().empty());

  // Reported once: the next batch carries no count.
  clock_->Advance(4);
  TraceHelper::Trace("later");
  WaitUntilSent();
  EXPECT_EQ(Batches().back().tags, Tags{"later"});
}

// A long backlog goes out in batches the service takes, each one below the size limit, every
// record once and in order; a record no batch could carry is dropped and counted.
TEST_F(TraceUploadTest, EachUploadCarriesOneBatchBelowTheSizeLimit) {
  status_ = 503;
  // The refused upload fixes the last start. As the clock does not move while the backlog is
  // built, all of it stays queued.
  TraceHelper::Trace("r0");
  WaitUntilSent();
  status_ = 200;
  const std::string padding(100 * 1024, 'p');
  const int records = 25;  // about 2.5 MiB in all
  for (int i = 1; i < records; ++i) TraceHelper::Trace("r" + std::to_string(i), TraceParams{{"pad", padding}});
  // The padding alone is as large as a whole batch may be, so with its member names this record
  // cannot fit even by itself.
  TraceHelper::Trace("huge", TraceParams{{"pad", std::string(TraceHelper::kMaxBatchBytes, 'h')}});
  TraceHelper::Trace("r" + std::to_string(records));
  // One batch per round. The bound of 10 ends the loop if the queue stops shrinking, and the check
  // below then fails.
  for (int round = 0; round < 10 && !Queued().empty(); ++round) {
    clock_->Advance(4);
    TraceHelper::Flush();
    WaitUntilSent();
  }
  EXPECT_TRUE(Queued().empty());
  Tags sent;
  size_t uploads = 0;
  {
    std::lock_guard lock(mutex_);
    // Body 0 is the refused upload. Its r0 is sent again in body 1, so counting from 1 keeps it
    // from appearing twice.
    for (size_t i = 1; i < bodies_.size(); ++i) {
      EXPECT_LE(bodies_[i].size(), TraceHelper::kMaxBatchBytes);
      ++uploads;
    }
  }
  auto batches = Batches();
  for (size_t i = 1; i < batches.size(); ++i) sent.insert(sent.end(), batches[i].tags.begin(), batches[i].tags.end());
  EXPECT_GE(uploads, 3u);
  Tags expected;
  for (int i = 0; i < records; ++i) expected.push_back("r" + std::to_string(i));
  // The count stands where the huge record was, between r24 and r25, so the order of events is
  // kept.
  expected.push_back(TraceHelper::kDroppedTag);
  expected.push_back("r" + std::to_string(records));
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(LogHas("a record too large to upload was dropped"));
}

}  // namespace
}  // namespace services_test
