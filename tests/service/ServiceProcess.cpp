#include "service/ServiceProcess.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace service_test {

namespace fs = std::filesystem;

namespace {

// Writes the high half of each byte first, so 0x3f becomes "3f" and the 16 digest bytes give 32
// characters.
std::string Md5Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += k[d[i] >> 4];
    out += k[d[i] & 15];
  }
  return out;
}

// The caller keeps both descriptors and must close its own copies, and must reap the returned pid
// with waitpid.
pid_t Spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv returns only on failure and does not search PATH, so the first argument has to be a
    // usable path.
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers the child inherited from the test process.
    // RunTool would report this as exit code 127.
    _exit(127);
  }
  return pid;
}

// Created on first use, so it can be set before main. An empty function means no database is
// handed out.
std::function<std::string()>& DatabaseMaker() {
  static std::function<std::string()> make;
  return make;
}

}  // namespace

void ServiceProcess::UseDatabases(std::function<std::string()> make) { DatabaseMaker() = std::move(make); }

std::string ServiceProcess::Binary() {
  // A variable that is set but empty counts as unset.
  if (const char* other = std::getenv("TAVI_SERVICE_BINARY"); other && *other) return other;
  return std::string(TAVI_BINARY_DIR) + "/service/tavi-service";
}

ServiceProcess::ServiceProcess(std::vector<std::string> extra_args) : args_(std::move(extra_args)) {
  std::string tmpl = (fs::temp_directory_path() / "tavi-service-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `tmpl` holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  data_dir_ = root_ + "/data";
  content_dir_ = root_ + "/content";
  bool own_database = false;
  // A --database given by the caller takes precedence: database_ stays empty and Start does not
  // add a second one.
  for (const auto& a : args_) own_database |= a == "--database";
  if (!own_database && DatabaseMaker()) database_ = DatabaseMaker()();
  fs::create_directories(ContentDir());
  WriteCatalog();
}

// The child is stopped before its directories go. The error_code overload keeps a failed removal
// from throwing out of the destructor.
ServiceProcess::~ServiceProcess() {
  Stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Takes effect at the next Start. root_ stays this object's own, so the log is separate and the
// destructor leaves the other's directories alone; `other` must therefore outlive their use here.
void ServiceProcess::ShareDirectoriesOf(const ServiceProcess& other) {
  data_dir_ = other.DataDir();
  content_dir_ = other.ContentDir();
  database_ = other.Database();
}

void ServiceProcess::Start() {
  Stop();
  std::vector<std::string> argv = {Binary(), "--port", keep_port_ ? std::to_string(port_) : "0", "--data-dir", DataDir(), "--content-dir", ContentDir()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  if (!database_.empty()) argv.insert(argv.end(), {"--database", database_});
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  int err_fd = ::open((root_ + "/service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_ = Spawn(argv, pipe_fds[1], err_fd);
  ::close(pipe_fds[1]);
  ::close(err_fd);

  // The service prints "listening on ADDR:PORT" once it has bound its socket.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
  }
  ::close(pipe_fds[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    Stop();
    throw std::runtime_error("tavi-service did not start: '" + line + "' log: " + Log());
  }
  port_ = std::stoi(line.substr(prefix.size()));
}

void ServiceProcess::Freeze() const {
  if (kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the service");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  for (;;) {
    bool all_stopped = true;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream in(task.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The state follows the parenthesised name, which may itself hold a ')'.
      auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'T' && stat[close + 2] != 't'))
        all_stopped = false;
    }
    if (all_stopped) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the service did not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ServiceProcess::Stop() {
  // kill with a pid of 0 or -1 would signal whole groups of processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // 100 waits of 20 ms give the service about two seconds to end on SIGTERM before SIGKILL, which
  // it cannot catch.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ServiceProcess::WaitForExit(double seconds) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return -1;
}

std::string ServiceProcess::Log() const {
  std::ifstream in(root_ + "/service.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// assets_ and sizes_ are parallel: the same index describes the same file, so both must grow
// together.
void ServiceProcess::AddAsset(const std::string& path, const std::string& bytes) {
  fs::path file = fs::path(ContentDir()) / path;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  assets_.emplace_back(path, Md5Hex(bytes));
  sizes_.push_back(static_cast<long>(bytes.size()));
  WriteCatalog();
}

// Rewrites the whole catalog from memory, which drops edits made to the file by hand. Paths go in
// verbatim and must need no JSON escaping.
void ServiceProcess::WriteCatalog() {
  std::string json = "{\"assets\":[";
  for (size_t i = 0; i < assets_.size(); ++i) {
    if (i) json += ",";
    json += "{\"path\":\"" + assets_[i].first + "\",\"size\":" + std::to_string(sizes_[i]) + ",\"md5\":\"" +
            assets_[i].second + "\"}";
  }
  json += "]}";
  std::ofstream(fs::path(ContentDir()) / "catalog.json") << json;
}

// Returns -1 when the tool was ended by a signal. Output is read to its end before waitpid, since
// a tool blocked on a full pipe would never exit.
int ServiceProcess::RunTool(const std::vector<std::string>& args, std::string& out) const {
  std::vector<std::string> argv = {Binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The tools read the same database as the service (a --database wins over --data-dir).
  if (!database_.empty() && args.size() > 0 && args[0] != "--help") argv.insert(argv.end(), {"--database", database_});
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  int err_fd = ::open("/dev/null", O_WRONLY);
  pid_t pid = Spawn(argv, pipe_fds[1], err_fd);
  ::close(pipe_fds[1]);
  ::close(err_fd);
  out.clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace service_test
