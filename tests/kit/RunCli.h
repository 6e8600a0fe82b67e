#pragma once
// Runs the real tavi-cli binary of the build and collects what it printed: what authors and
// parents type is what is checked. fork/exec rather than a shell, so arguments such as "" or
// " 5" reach the program as written. TAVI_CLI_BINARY names another tavi-cli to run (an older
// build, to see a test fail on it).

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_kit {

struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string CliBinary() {
  const char* other = std::getenv("TAVI_CLI_BINARY");
  return other && *other ? other : TAVI_BINARY_DIR "/cli/tavi-cli";
}

// A tavi-cli still running; Finish() waits for it and collects what it printed.
class CliRun {
 public:
  explicit CliRun(const std::vector<std::string>& args);
  ~CliRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Finish();
    }
  }
  CliRun(const CliRun&) = delete;
  CliRun& operator=(const CliRun&) = delete;
  // What it has printed so far.
  std::string Out() const { return ReadAll(out_path_); }
  // A run ended by a signal has 128 + its number, as a shell shows it (134: an abort).
  CliResult Finish() {
    CliResult result;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (pid_ > 0 && WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    pid_ = -1;
    result.out = ReadAll(out_path_);
    result.err = ReadAll(err_path_);
    ::unlink(out_path_);
    ::unlink(err_path_);
    return result;
  }

 private:
  pid_t pid_ = -1;
  char out_path_[32] = "/tmp/tavi-cli-out-XXXXXX";
  char err_path_[32] = "/tmp/tavi-cli-err-XXXXXX";
};

inline CliRun::CliRun(const std::vector<std::string>& args) {
  const std::string binary = CliBinary();
  int out_fd = mkstemp(out_path_);
  int err_fd = mkstemp(err_path_);
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "cannot create temporary files";
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
}

inline CliResult RunCli(const std::vector<std::string>& args) {
  const std::string binary = CliBinary();
  char out_path[] = "/tmp/tavi-cli-out-XXXXXX";
  char err_path[] = "/tmp/tavi-cli-err-XXXXXX";
  int out_fd = mkstemp(out_path);
  int err_fd = mkstemp(err_path);
  CliResult result;
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "cannot create temporary files";
    return result;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  if (pid > 0 && WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  result.out = ReadAll(out_path);
  result.err = ReadAll(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}

}  // namespace test_kit
