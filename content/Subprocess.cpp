/*
 * Starts a child with its input on /dev/null and both output streams on one pipe, drains that
 * pipe, then collects the exit status. A failure before the child runs leaves started false and
 * puts the reason in output, which Describe passes on unchanged.
 */
#include "Subprocess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace content {

SubprocessResult Subprocess::Run(const std::vector<std::string>& argv) {
  SubprocessResult result;
  if (argv.empty()) {
    result.output = "empty command";
    return result;
  }
  // Close-on-exec on both ends: other worker threads spawn at the same time, and a child that
  // inherited our write end would keep the pipe open and hang the read below.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry close-on-exec, so the child keeps streams 1 and 2 while
  // the original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers refer to argv's own strings, which must stay alive until the spawn call
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never report end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  char buffer[4096];
  for (;;) {
    // Reading comes before waitpid because a child that fills the pipe blocks until someone
    // empties it; waiting first could hang both.
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Subprocess::Describe(const std::vector<std::string>& argv,
                                 const SubprocessResult& result) {
  if (result.started && result.exit_code == 0) return {};
  if (!result.started) return result.output;
  std::string text = argv.empty() ? std::string("?") : argv[0];
  text += result.exit_code < 0 ? " was killed" : " failed (exit " + std::to_string(result.exit_code) + ")";
  std::string output = result.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!output.empty()) text += ": " + output;
  return text;
}

}  // namespace content
