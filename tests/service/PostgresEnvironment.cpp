// With TAVI_TEST_DATABASE=postgresql the whole suite runs on PostgreSQL: one throwaway cluster
// for the run, a fresh database for every service a test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace service_test
