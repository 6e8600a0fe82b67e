// Runs the real tavi-cli binary: what authors and parents type is what is checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// fork/exec rather than a shell, so arguments such as "" or " 5" reach the program as written.
CliResult RunCli(const std::vector<std::string>& args) {
  const std::string binary = TAVI_BINARY_DIR "/cli/tavi-cli";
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
  result.out = ReadAll(out_path);
  result.err = ReadAll(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "tavi-cli";
  for (const auto& arg : args) text += " '" + arg + "'";
  return text;
}

TEST(ScheduleCommandTest, RefusesBadRangesWithOneLineAndExitCodeTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"schedule"},                        // no day at all
      {"schedule", "1", "2", "3"},         // too many
      {"schedule", "-1"},                  // negative
      {"schedule", "0", "-2"},             // negative LAST
      {"schedule", "abc"},                 // not a number
      {"schedule", ""},                    // empty
      {"schedule", "5x"},                  // trailing garbage
      {"schedule", "0", "9 "},             // trailing blank
      {"schedule", " 5"},                  // leading blank
      {"schedule", "+5"},                  // sign
      {"schedule", "1e3"},                 // not plain decimal
      {"schedule", "5", "3"},              // reversed
      {"schedule", "2147483648"},          // too big for int
      {"schedule", "0", "99999999999999"}, // far too big for int
      {"schedule", "357913939"},           // indices of that day would not fit in an int
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Describe(args));
    CliResult result = RunCli(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST(ScheduleCommandTest, PrintsOneLinePerDayWithTheThreeRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"schedule", "0"}, "0: 0 1 2 3 4 5 6 7 8 |  | \n"},
      {{"schedule", "0", "0"}, "0: 0 1 2 3 4 5 6 7 8 |  | \n"},
      {{"schedule", "5", "6"},
       "5: 41 42 43 44 45 46 47 | 18 19 20 27 28 29 30 38 39 40 | 31 12 37\n"
       "6:  | 34 35 36 37 45 46 47 | 24 31 12 39 30 4 3 23 33 25 42 1 20\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    CliResult result = RunCli(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
