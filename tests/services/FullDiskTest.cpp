// The settings store on a disk that is full: a login and a study value are stored whole or not
// at all, and a value that could not be stored is reported so, never as saved. A tmpfs of a few
// megabytes stands in for the TV's disk.
#include <gtest/gtest.h>

#include "kit/SmallDisk.h"
#include "services/ServicesFixture.h"

namespace services_test {
namespace {

using platform::SettingsStore;

class FullDiskTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    if (!disk_.mounted()) GTEST_SKIP() << disk_.skip_reason;
    tv_ = disk_.root() + "/tv";
    Reopen();
  }
  void TearDown() override {
    SettingsStore::SetInstance(nullptr);
    ServicesFixture::TearDown();
  }
  // As a new run of the program finds the store.
  void Reopen() {
    CacheHelper::ForgetRunState();
    SettingsStore::SetInstance(nullptr);
    SettingsStore::SetInstance(std::make_unique<SettingsStore>(tv_ + "/settings.db"));
  }

  test_kit::SmallDisk disk_{"4m"};
  std::string tv_;
};

// The write-ahead log keeps its room once written out, so a full disk still takes small writes
// of the store; the key file the token is sealed with needs room of its own. The login must not
// stay half-stored: an account id without its token.
TEST_F(FullDiskTest, ALoginIsStoredWholeOrNotAtAll) {
  auto& store = SettingsStore::Instance();
  for (int i = 0; i < 20; ++i) store.SetString("pad" + std::to_string(i), std::string(3000, 'p'));
  store.Flush();
  for (int i = 0; i < 20; ++i) store.DeleteKey("pad" + std::to_string(i));
  store.Flush();
  disk_.Fill();
  try {
    CacheHelper::SaveCredential(7, std::string("tok"), std::string("sess"));
    ADD_FAILURE() << "stored on a full disk";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("could not be stored on this device"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(CacheHelper::s_session_token);
  disk_.Free();
  Reopen();
  EXPECT_FALSE(SettingsStore::Instance().HasKey(CacheHelper::kAccountIdKey));
  EXPECT_FALSE(SettingsStore::Instance().HasKey(CacheHelper::kTokenKey));
  EXPECT_EQ(CacheHelper::GetCredential().account_id, -1);

  CacheHelper::SaveCredential(7, std::string("tok"), std::string("sess"));
  Reopen();
  EXPECT_EQ(CacheHelper::GetCredential().account_id, 7);
  EXPECT_EQ(CacheHelper::GetCredential().token, "tok");
}

// Logged out, and offline with a learner's credential (the value then also waits for the
// service): a save the disk refuses fails with that reason and leaves copy and queue as they were.
TEST_F(FullDiskTest, ASaveTheDiskRefusesFailsAndChangesNothing) {
  for (bool learner : {false, true}) {
    SCOPED_TRACE(learner ? "a learner offline" : "nobody logged in");
    if (learner) CacheHelper::SaveCredential(7, std::string("tok"), std::nullopt);
    ASSERT_TRUE(Run(CacheHelper::SaveData("card_old_list", learner ? "[2]" : "[1]"))->completed);
    disk_.Fill();
    // Larger than any room the log may have left.
    auto out = Run(CacheHelper::SaveData("card_old_list", "[" + std::string(300000, '9') + "]"));
    ASSERT_TRUE(out->error.has_value());
    EXPECT_NE(out->error->find("not stored on this device"), std::string::npos) << *out->error;
    EXPECT_TRUE(test_kit::SaysTheDiskIsFull(*out->error)) << *out->error;
    disk_.Free();
    Reopen();
    EXPECT_EQ(Run(CacheHelper::LoadData("card_old_list", 1))->values, std::vector<std::string>{learner ? "[2]" : "[1]"});
    if (learner) { EXPECT_EQ(CacheHelper::pendingWrites().Get(7, "card_old_list"), "[2]"); }
  }
}

}  // namespace
}  // namespace services_test
