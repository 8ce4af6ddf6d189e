#pragma once
// Runs a program on a pseudo-terminal of its own, answering its passphrase
// prompts, as a user at the keyboard would: `age -p` and `tolvex
// --passphrase` read passphrases from the terminal only.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace tolvex::testing {

struct TerminalRun {
  int exit_code = -1;  // -1 when it did not end in time
  std::string output;  // all it wrote to the terminal
};

// answers[i] is typed (with Enter) at the i-th prompt that mentions a
// passphrase; env_extra is added to the environment.
inline TerminalRun RunOnTerminal(std::vector<std::string> argv,
                                 const std::vector<std::string>& answers,
                                 const std::vector<std::string>& env_extra = {},
                                 int timeout_ms = 30000) {
  TerminalRun run;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    for (const std::string& e : env_extra) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count());
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    run.output.append(buffer, size_t(n));
    // A new prompt: the text after its "passphrase" ends with a colon.
    std::string lower = run.output;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    size_t prompts = 0;
    for (size_t at = lower.find("passphrase"); at != std::string::npos;
         at = lower.find("passphrase", at + 1)) {
      const size_t colon = lower.find(':', at);
      if (colon != std::string::npos) ++prompts;
    }
    while (answered < prompts && answered < answers.size()) {
      const std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 50 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(100000);
  close(master);
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace tolvex::testing
