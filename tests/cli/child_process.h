#pragma once
// A child process with its standard streams on pipes, for the tests that
// run the real programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/unix/pty_support.h"

extern char** environ;

namespace tolvex::testing {

// A child process with its standard streams on pipes.
class Process {
 public:
  Process(const std::string& path, std::vector<std::string> args,
          const std::vector<std::string>& env_extra) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.push_back(*e);
    env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) close(fd);
  }

  void Send(const std::string& line) { WriteAll(stdin_, line + "\n"); }
  // The reading end of standard output goes: the next write meets a closed pipe.
  void CloseStdout() {
    close(stdout_);
    stdout_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The next stdout line, or "" when none comes in time.
  std::string ReadLine(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (out_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
      Pump(10);
    const size_t eol = out_.find('\n');
    if (eol == std::string::npos) return "";
    std::string line = out_.substr(0, eol);
    out_.erase(0, eol + 1);
    return line;
  }
  // Waits for the end; -1 when it did not end in time.
  int Wait(std::chrono::milliseconds wait = std::chrono::milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      Pump(5);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (Pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  // Waits until stderr holds text; false when it does not in time.
  bool WaitForErr(const std::string& text,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (err_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      Pump(10);
    return err_.find(text) != std::string::npos;
  }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }
  int pid() const { return pid_; }

 private:
  bool Pump(int timeout_ms) {
    pollfd p[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) <= 0) return false;
    bool any = false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) (i ? err_ : out_).append(buf, size_t(n)), any = true;
    }
    return any;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
};

}  // namespace tolvex::testing
