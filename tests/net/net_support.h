#pragma once
// Real parts for the network link's tests: tolvex-emulator on a
// pseudo-terminal, ser2net in front of it on 127.0.0.1, a slow relay, and
// the tolvex program, each started by the test and stopped by its pid.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tolvex::testing {

using Strings = std::vector<std::string>;

// A child process with stdout and stderr in files; killed at the end.
class Child {
 public:
  Child(const std::string& path, const Strings& args, const std::string& out_file,
        const std::string& err_file, const Strings& env_extra = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or -1 when it did not end within wait.
  int Wait(std::chrono::milliseconds wait);
  void Kill(int sig);

 private:
  pid_t pid_ = -1;
};

std::string ReadFile(const std::string& path);

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();
// True once 127.0.0.1:port accepts connections, within wait.
bool WaitForListener(uint16_t port, std::chrono::milliseconds wait);
// Whether process pid itself listens on the loopback port. A port found
// free and handed to a server can be taken by another test's server in
// between; answering on it is then no proof that ours is there.
bool ListensOn(pid_t pid, uint16_t port);

// tolvex-emulator on COM1 of its own ports directory.
class EmulatorProcess {
 public:
  EmulatorProcess(const std::string& dir, const Strings& more);
  // The pseudo-terminal the emulator's COM1 leads to; empty when it did not start.
  const std::string& Pty() const { return pty_; }
  std::string Trace() const { return ReadFile(dir_ + "/trace"); }
  const std::string& PortsDir() const { return ports_; }

 private:
  std::string dir_, ports_, pty_;
  std::unique_ptr<Child> child_;
};

// ser2net in the foreground with a config of one connection.
class Ser2net {
 public:
  enum class Kind { Rfc2217, Raw };
  // connector_settings: ser2net's own form, e.g. "19200e81".
  Ser2net(const std::string& dir, const std::string& device, Kind kind,
          const std::string& connector_settings = "19200e81");
  bool Running() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  std::string Url() const;
  void Kill() { child_.reset(); }

 private:
  void Start(const std::string& dir, const std::string& device,
             const std::string& connector_settings);

  Kind kind_;
  uint16_t port_ = 0;
  std::unique_ptr<Child> child_;
};

// Forwards 127.0.0.1:Port() to a target port, delaying every chunk by
// delay_ms each way.
class SlowRelay {
 public:
  SlowRelay(uint16_t target, int delay_ms);
  ~SlowRelay();
  uint16_t Port() const { return port_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_; }

 private:
  void Run();
  std::atomic<int> accepted_{0};
  uint16_t target_;
  int delay_ms_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ToolRun {
  int code = -1;
  std::string out, err;
};
// Runs the tolvex program to its end (at most wait).
ToolRun RunTolvex(const std::string& dir, const Strings& args,
                  std::chrono::milliseconds wait = std::chrono::seconds(60));

}  // namespace tolvex::testing
