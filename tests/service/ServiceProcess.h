#pragma once
// Starts the real tavi-service binary on a free loopback port with its own temporary data and
// content directories, and stops it again. Its request log (stderr) goes to a file the test can read.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace service_test {

class ServiceProcess {
 public:
  // `content` files are (relative path, bytes) written under the content directory before start.
  explicit ServiceProcess(std::vector<std::string> extra_args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts (again) with the same directories; throws when it does not come up.
  void Start();
  void Stop();
  // Waits for the process to end by itself (after a signal the test sent); its exit code, or -1
  // when it is still running after `seconds` or died of a signal.
  int WaitForExit(double seconds);

  // Stops the service with SIGSTOP and returns once every one of its threads has stopped (the
  // signal only reaches a thread when it next runs), so that nothing more is answered.
  void Freeze() const;

  int Port() const { return port_; }
  // Later starts listen on the port this one got (as an instance behind a balancer restarts).
  void KeepPort() { keep_port_ = true; }
  pid_t Pid() const { return pid_; }
  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& Root() const { return root_; }
  std::string DataDir() const { return data_dir_; }
  std::string ContentDir() const { return content_dir_; }
  std::string CaPath() const { return DataDir() + "/tls/ca.pem"; }
  std::string Log() const;

  // Writes a content file and a catalog.json describing every file written so far.
  void AddAsset(const std::string& path, const std::string& bytes);

  // Runs `tavi-service ARGS` to completion; returns the exit code and fills `out`.
  int RunTool(const std::vector<std::string>& args, std::string& out) const;

  // Serves from `other`'s data and content directories and database (a second instance of the
  // same service).
  void ShareDirectoriesOf(const ServiceProcess& other);

  // The --database of this service, empty for the data directory's SQLite file.
  const std::string& Database() const { return database_; }
  // Every ServiceProcess made afterwards takes its database from `make` (empty: SQLite again).
  static void UseDatabases(std::function<std::string()> make);

  // The build's tavi-service, or the one named by TAVI_SERVICE_BINARY.
  static std::string Binary();

 private:
  void WriteCatalog();

  std::vector<std::string> args_;
  std::string root_;
  std::string data_dir_;
  std::string content_dir_;
  std::string database_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool keep_port_ = false;
  std::vector<std::pair<std::string, std::string>> assets_;  // path, md5
  std::vector<long> sizes_;
};

}  // namespace service_test
