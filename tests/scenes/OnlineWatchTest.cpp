// The offline notice and the way back online, in process: a TV that lost the service shows the
// notice for a short while, asks again at growing intervals, and once the service answers it
// resumes the stored login and sends what was saved meanwhile.
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "scenes/OnlineWatch.h"
#include "services/ConnectionState.h"
#include "services/ServicesFixture.h"

namespace services_test {
namespace {

class OnlineWatchTest : public ServicesFixture {
 protected:
  platform::Node* Notice() { return app_->FindNode(std::string(OnlineWatch::kNodeName) + "/Notice"); }
  int Probes(const service_test::ServiceProcess& svc) { return CountRequests(svc, "/ott/v2/check_new"); }
};

TEST_F(OnlineWatchTest, NoticeIsShortAndTheServiceIsAskedUntilItAnswers) {
  // Logged in once, then the start finds no service.
  QrLogin(service());
  CacheHelper::ForgetRunState();
  PointAt(1, service().CaPath());  // nobody listens there
  OnlineWatch::Ensure(*app_);
  ASSERT_EQ(OnlineWatch::Ensure(*app_), OnlineWatch::Ensure(*app_)) << "one watch per App";
  app_->Step(1.0 / 60);
  ASSERT_NE(Notice(), nullptr);
  EXPECT_FALSE(Notice()->activeSelf());

  const double offline_at = app_->time();
  ConnectionState::MarkOffline("test");
  app_->Step(1.0 / 60);
  EXPECT_TRUE(Notice()->activeInHierarchy());
  EXPECT_EQ(Notice()->Find("Text")->GetComponent<platform::Text>()->text, OnlineWatch::kNotice);
  // Saved while offline: the value waits for the service.
  auto saved = Run(CacheHelper::SaveData("study_index", "7"));
  EXPECT_TRUE(saved->completed);
  // Short: gone after its seconds, while the TV is still offline.
  PumpUntil([&] { return !Notice()->activeSelf(); }, 10.0);
  EXPECT_NEAR(app_->time() - offline_at, OnlineWatch::kNoticeSeconds, 0.5);
  EXPECT_TRUE(ConnectionState::IsOffline());

  // The service is reachable again; the next probe finds it.
  const int probes_before = Probes(service());
  UseService(service());
  PumpUntil([&] { return !ConnectionState::IsOffline(); }, 20.0);
  EXPECT_EQ(Probes(service()), probes_before + 1);
  PumpUntil([&] { return CacheHelper::s_session_token.has_value() && CacheHelper::pendingWrites().Items().empty(); },
            20.0);
  EXPECT_TRUE(LogHas("ReLogin Done"));
  auto read = Run(CacheHelper::LoadData("study_index", 2));
  ASSERT_EQ(read->values.size(), 1u);
  EXPECT_EQ(read->values[0], "7");
  EXPECT_FALSE(Notice()->activeSelf());
}

}  // namespace
}  // namespace services_test
