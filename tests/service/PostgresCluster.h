#pragma once
// A throwaway PostgreSQL cluster for tests and benchmarks: initdb and pg_ctl into a temporary
// folder, reachable only through a Unix socket in that folder, no system service involved. The
// server programs refuse to run as root, so under root they run as the unprivileged "nobody".
#include <string>

namespace service_test {

class PostgresCluster {
 public:
  enum class Durability { Throwaway, LikeProduction };

  // Throws when PostgreSQL is not installed or does not start.
  explicit PostgresCluster(Durability durability = Durability::Throwaway);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new empty database; returns its "postgresql://" URL.
  std::string CreateDatabase();
  // Stops the server (dropping every connection) and starts it again.
  void Restart();

  static bool Available();

 private:
  int Run(const std::string& command, bool as_server_user) const;
  std::string root_;
  std::string bin_;
  std::string settings_;
  int databases_ = 0;
  bool started_ = false;
};

}  // namespace service_test
