// With TAVI_TEST_DATABASE=postgresql the whole suite runs on PostgreSQL: one throwaway cluster
// for the run, a fresh database for every service a test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "service/HttpsClient.h"
#include "service/PostgresCluster.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    cluster_ = std::make_unique<PostgresCluster>();
    ServiceProcess::UseDatabases([this] { return cluster_->CreateDatabase(); });
  }
  void TearDown() override {
    ServiceProcess::UseDatabases(nullptr);
    cluster_.reset();
  }

 private:
  std::unique_ptr<PostgresCluster> cluster_;
};

const bool kOnPostgres = [] {
  const char* db = std::getenv("TAVI_TEST_DATABASE");
  if (!db || std::string(db) != "postgresql") return false;
  ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);
  return true;
}();

// Guards the run above against quietly falling back to SQLite.
TEST(PostgresEnvironmentTest, ServicesUsePostgresqlWhenTheRunAsksForIt) {
  if (!kOnPostgres) GTEST_SKIP() << "TAVI_TEST_DATABASE is not postgresql";
  ServiceProcess svc;
  EXPECT_EQ(svc.Database().rfind("postgresql://", 0), 0u) << svc.Database();
  svc.Start();
  HttpsClient http(svc.BaseUrl(), svc.CaPath());
  EXPECT_EQ(http.PostNoBody("/ott/v1/get_wxpublic_code").status, 200);
  EXPECT_FALSE(std::filesystem::exists(svc.DataDir() + "/tavi-service.db"));
}

}  // namespace
}  // namespace service_test
