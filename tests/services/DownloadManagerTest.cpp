// The bundle download manager against tavi-service: one download per path however many ask,
// summed progress of several packages, completion paths in request order, failures replayed.
#include <gtest/gtest.h>

#include "services/AssetFixture.h"

namespace services_test {
namespace {

using Event = DownloadManager::DownloadEvent;
using Pair = std::array<int, 2>;

class DownloadManagerTest : public AssetFixture {
 protected:
  static std::vector<Pair> ProgressOf(const Outcome<DownloadMultiEvent>& out) {
    std::vector<Pair> p;
    for (const auto& e : out.values)
      if (e.progress) p.push_back(*e.progress);
    return p;
  }
  static std::vector<std::vector<std::string>> PathsOf(const Outcome<DownloadMultiEvent>& out) {
    std::vector<std::vector<std::string>> p;
    for (const auto& e : out.values)
      if (e.paths) p.push_back(*e.paths);
    return p;
  }
  std::shared_ptr<Outcome<DownloadMultiEvent>> Multi(const std::vector<std::string>& assets) {
    auto out = Watch(DownloadManager::DownloadMulti(assets));
    PumpUntil([&] { return out->ended(); }, 15.0);
    return out;
  }
};

TEST_F(DownloadManagerTest, TwoRequestersShareOneDownload) {
  const std::string path = "TAVI/dm/shared.ab";
  const std::string bytes = Content(50 * 1024, 20);
  Publish(service(), path, bytes);
  const int info_before = CountInfo(service());
  auto first = Watch(DownloadManager::Download(path));
  auto second = Watch(DownloadManager::Download(path));
  // Both start from the placeholder at once.
  ASSERT_FALSE(first->values.empty());
  ASSERT_FALSE(second->values.empty());
  EXPECT_EQ(first->values.front().progress, (Pair{0, DownloadManager::kPlaceholderTotal}));
  EXPECT_EQ(second->values.front().progress, (Pair{0, DownloadManager::kPlaceholderTotal}));
  auto finished = [](const Outcome<Event>& o) { return !o.values.empty() && o.values.back().path.has_value(); };
  PumpUntil([&] { return finished(*first) && finished(*second); }, 15.0);
  EXPECT_EQ(first->values.back().path, LocalFile(path));
  EXPECT_EQ(second->values.back().path, LocalFile(path));
  // The shared stream never ends: its completion event stays the latest.
  EXPECT_FALSE(first->ended());
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
  // A late requester gets the completion at once, and nothing is asked again.
  auto late = Watch(DownloadManager::Download(path));
  ASSERT_EQ(late->values.size(), 1u);
  EXPECT_EQ(late->values[0].path, LocalFile(path));
  EXPECT_FALSE(late->values[0].progress.has_value());
  EXPECT_EQ(Settled([&] { return CountInfo(service()); }, info_before + 1), info_before + 1);
  EXPECT_EQ(Settled([&] { return CountGets(service(), path, 206); }, 1), 1);
}

TEST_F(DownloadManagerTest, MultiSumsProgressAndCompletesWithPathsInOrder) {
  const std::string a = "TAVI/dm/multi-a.ab", b = "TAVI/dm/multi-b.ab";
  Publish(service(), a, Content(100, 21));
  Publish(service(), b, Content(300, 22));
  auto out = Multi({a, b});
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  auto progress = ProgressOf(*out);
  ASSERT_FALSE(progress.empty());
  // The first package's placeholder plus 1 for the second, which has not reported yet.
  EXPECT_EQ(progress.front(), (Pair{0, DownloadManager::kPlaceholderTotal + 1}));
  EXPECT_EQ(progress.back()[1], 400);
  for (auto p : progress) EXPECT_LT(p[0], p[1]);
  EXPECT_EQ(PathsOf(*out), (std::vector<std::vector<std::string>>{{LocalFile(a), LocalFile(b)}}));
  // The completion event is the last event.
  EXPECT_TRUE(out->values.back().paths.has_value());
  EXPECT_EQ(ReadFile(LocalFile(a)), Content(100, 21));
  EXPECT_EQ(ReadFile(LocalFile(b)), Content(300, 22));

  // The same packages again, finished earlier in the run: no progress, one frame later the paths.
  const int info_before = CountInfo(service());
  auto again = Watch(DownloadManager::DownloadMulti({b, a}));
  EXPECT_TRUE(again->values.empty());
  app_->Step(1.0 / 60);
  ASSERT_TRUE(again->completed);
  EXPECT_TRUE(ProgressOf(*again).empty());
  EXPECT_EQ(PathsOf(*again), (std::vector<std::vector<std::string>>{{LocalFile(b), LocalFile(a)}}));
  EXPECT_EQ(Settled([&] { return CountInfo(service()); }, info_before), info_before);
}

TEST_F(DownloadManagerTest, SamePathTwiceIsOneDownload) {
  const std::string path = "TAVI/dm/twice.ab";
  Publish(service(), path, Content(2000, 23));
  const int info_before = CountInfo(service());
  auto out = Multi({path, path});
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_EQ(PathsOf(*out), (std::vector<std::vector<std::string>>{{LocalFile(path), LocalFile(path)}}));
  EXPECT_EQ(Settled([&] { return CountInfo(service()); }, info_before + 1), info_before + 1);
  EXPECT_EQ(Settled([&] { return CountGets(service(), path, 206); }, 1), 1);
}

TEST_F(DownloadManagerTest, FailedPackageFailsEveryLaterRequestWithoutANewAttempt) {
  const std::string good = "TAVI/dm/good.ab", bad = "TAVI/dm/not-published.ab";
  Publish(service(), good, Content(500, 24));
  auto first = Multi({good, bad});
  ASSERT_TRUE(first->error) << "completed unexpectedly";
  EXPECT_EQ(*first->error, "GetAssetInfo");
  EXPECT_TRUE(PathsOf(*first).empty());
  // The good one went on in the background and stays shared.
  auto good_events = Watch(DownloadManager::Download(good));
  PumpUntil([&] { return !good_events->values.empty() && good_events->values.back().path.has_value(); });

  const int info_before = CountInfo(service());
  auto second = Multi({good, bad});
  ASSERT_TRUE(second->error);
  EXPECT_EQ(*second->error, "GetAssetInfo");
  auto direct = Watch(DownloadManager::Download(bad));
  EXPECT_EQ(direct->error, std::optional<std::string>("GetAssetInfo"));
  EXPECT_EQ(Settled([&] { return CountInfo(service()); }, info_before), info_before);
}

TEST_F(DownloadManagerTest, EmptyListHasEndedBeforeTheCallerSubscribes) {
  auto out = Watch(DownloadManager::DownloadMulti({}));
  EXPECT_TRUE(out->completed);
  EXPECT_TRUE(out->values.empty());
}

}  // namespace
}  // namespace services_test
