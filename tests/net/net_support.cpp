/*
 * Runs test processes and loopback TCP plumbing for network tests. Child starts a program with
 * stdin from /dev/null and stdout and stderr written to files, and kills and reaps it when
 * destroyed. The loopback helpers pick a free port, wait until something accepts on it, and use
 * /proc to check which process holds the listening socket. Ser2net uses them to write a config,
 * start ser2net and confirm it owns the port. SlowRelay forwards one connection at a time with a
 * fixed delay in each direction, and RunTolvex runs the command-line tool with its ports and lock
 * folders kept inside the test folder.
 */
#include "tests/net/net_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace tolvex::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Child::Child(const std::string& path, const Strings& args, const std::string& out_file,
             const std::string& err_file, const Strings& env_extra) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Strings all = args;
  all.insert(all.begin(), path);
  std::vector<char*> argv;
  // argv points into the strings of all, so all must not change until posix_spawn has returned;
  // the same holds for envp and env_text.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Strings env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  // The child gets the parent's whole environment with env_extra appended after it.
  env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn reports failure by its return value; pid_ is then -1, so Kill, Wait and the
  // destructor do nothing.
  if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

Child::~Child() {
  // Killing first keeps waitpid from blocking on a child that still runs; a child already reaped
  // by Wait has pid_ -1 and is skipped.
  Kill(SIGKILL);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

void Child::Kill(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Polls every 5 ms. Returns the exit status, 128 plus the signal number for a killed child
// (SIGKILL gives 137), or -1 on timeout. On timeout pid_ is kept, so a later Wait or the
// destructor still reaps the child.
int Child::Wait(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Port 0 lets the kernel choose. Returns -1 when bind or listen fails.
int Listen(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = Loopback(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int ConnectLoopback(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  int one = 1;
  // Nagle's delay is turned off so small requests go out at once and timings stay close to the
  // relay's set delay.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

uint16_t PortOf(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

// The port is free only at the moment of the check, because it is closed before the caller binds
// it. Another process may take it first, which is why Ser2net tries more than once.
uint16_t FreeLoopbackPort() {
  const int s = Listen(0);
  const uint16_t port = PortOf(s);
  close(s);
  return port;
}

bool WaitForListener(uint16_t port, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (Clock::now() < deadline) {
    const int s = ConnectLoopback(port);
    if (s >= 0) {
      close(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ListensOn(pid_t pid, uint16_t port) {
  // The inodes of the sockets listening (state 0A) on port, from the
  // kernel's table; then whether one of them is among the process's files.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<std::string> inodes;
  char wanted[8];
  // /proc/net/tcp writes the local address as hex IP:port, so port 4001 becomes ":0FA1", matched
  // against the last five characters.
  std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
      inodes.push_back("socket:[" + inode + "]");
  }
  std::error_code ec;
  // With the error_code overload, a process that is gone yields no entries and the answer false.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (std::find(inodes.begin(), inodes.end(), target) != inodes.end()) return true;
  }
  return false;
}

// Waits up to 5 s for both the COM1 link and the "COM1 is" line in the emulator's output. If
// either is missing, pty_ is left unset.
EmulatorProcess::EmulatorProcess(const std::string& dir, const Strings& more)
    : dir_(dir), ports_(dir + "/ports") {
  Strings args = {"--com", "1", "--ports-dir", ports_, "--trace", dir + "/trace"};
  args.insert(args.end(), more.begin(), more.end());
  child_ = std::make_unique<Child>(TOLVEX_EMULATOR_PATH, args, dir + "/emulator.out",
                                   dir + "/emulator.err");
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    std::error_code ec;
    const auto target = fs::read_symlink(ports_ + "/COM1", ec);
    if (!ec && ReadFile(dir + "/emulator.out").find("COM1 is") != std::string::npos) {
      pty_ = target.string();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Ser2net::Ser2net(const std::string& dir, const std::string& device, Kind kind,
                 const std::string& connector_settings)
    : kind_(kind) {
  // A few tries: the port found free may be taken before ser2net binds it.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt)
    Start(dir, device, connector_settings);
}

void Ser2net::Start(const std::string& dir, const std::string& device,
                    const std::string& connector_settings) {
  const uint16_t port = FreeLoopbackPort();
  const std::string config = dir + "/ser2net-" + std::to_string(port) + ".yaml";
  // The Rfc2217 kind adds the telnet(rfc2217) layer in front of tcp. kickolduser lets a new
  // connection take the device from one left open.
  std::ofstream(config) << "connection: &reader\n"
                        << "  accepter: " << (kind_ == Kind::Rfc2217 ? "telnet(rfc2217)," : "")
                        << "tcp,127.0.0.1," << port << "\n"
                        << "  connector: serialdev," << device << "," << connector_settings
                        << ",local\n"
                        << "  options:\n"
                        << "    kickolduser: true\n";
  child_ = std::make_unique<Child>("/usr/sbin/ser2net",
                                   Strings{"-n", "-d", "-u", "-c", config, "-P",
                                           dir + "/ser2net-" + std::to_string(port) + ".pid"},
                                   dir + "/ser2net.out", dir + "/ser2net.err");
  // A listener alone could belong to whatever took the freed port, so ListensOn checks it is
  // ser2net's. On failure the reset kills and reaps the child.
  if (WaitForListener(port, std::chrono::seconds(5)) && ListensOn(child_->pid(), port))
    port_ = port;
  else
    child_.reset();
}

std::string Ser2net::Url() const {
  return std::string(kind_ == Kind::Rfc2217 ? "rfc2217" : "tcp") +
         "://127.0.0.1:" + std::to_string(port_);
}

SlowRelay::SlowRelay(uint16_t target, int delay_ms) : target_(target), delay_ms_(delay_ms) {
  listener_ = Listen(0);
  port_ = PortOf(listener_);
  // The thread starts last, so Run sees listener_ and port_ already set.
  thread_ = std::thread([this] { Run(); });
}

SlowRelay::~SlowRelay() {
  // Run checks stop_ after every poll, which waits at most 20 ms, so join returns soon.
  stop_ = true;
  thread_.join();
  close(listener_);
}

void SlowRelay::Run() {
  // One connection at a time is all the tests need: the client's port
  // opens, runs its exchanges and closes before the next open.
  struct Chunk {
    Clock::time_point due;
    int to;  // 0: towards the server, 1: towards the client
    std::string bytes;
  };
  while (!stop_) {
    pollfd l{listener_, POLLIN, 0};
    // The 20 ms poll timeout is what lets a stop request be noticed while no client connects.
    if (poll(&l, 1, 20) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++accepted_;
    const int server = ConnectLoopback(target_);
    int ends[2] = {server, client};
    std::deque<Chunk> queue;
    // If the target refuses, open[0] is false, the inner loop ends at once and the client is
    // closed.
    bool open[2] = {server >= 0, true};
    // The loop continues after one end closes until queued chunks are delivered, so bytes already
    // read still arrive at the end that remains open.
    while (!stop_ && ((open[0] && open[1]) || !queue.empty())) {
      // All chunks carry the same delay, so due times rise in queue order and only the front needs
      // checking.
      while (!queue.empty() && queue.front().due <= Clock::now()) {
        const Chunk& c = queue.front();
        if (open[c.to]) send(ends[c.to], c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        queue.pop_front();
      }
      if (!(open[0] && open[1])) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      pollfd p[2] = {{server, POLLIN, 0}, {client, POLLIN, 0}};
      if (poll(p, 2, 1) <= 0) continue;
      for (int from = 0; from < 2; ++from) {
        // A hangup or error is also read: recv then returns 0 or less and marks that end closed.
        if (!(p[from].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = recv(ends[from], buf, sizeof buf, 0);
        if (n <= 0) {
          open[from] = false;
          continue;
        }
        // A chunk read from the client (from 1) at time t goes to the server (to 0) at t plus
        // delay_ms_.
        queue.push_back({Clock::now() + std::chrono::milliseconds(delay_ms_), 1 - from,
                         std::string(buf, size_t(n))});
      }
    }
    if (server >= 0) close(server);
    close(client);
  }
}

ToolRun RunTolvex(const std::string& dir, const Strings& args, std::chrono::milliseconds wait) {
  ToolRun r;
  {
    // Serial lock files, should a COM link lead to a device, stay in the test's folder.
    std::filesystem::create_directories(dir + "/lock");
    // The inner scope makes Child's destructor kill and reap the tool before its output files are
    // read. After a timeout, code is -1.
    Child tolvex(TOLVEX_CLI_PATH, args, dir + "/tolvex.out", dir + "/tolvex.err",
                 {"TOLVEX_PORTS=" + dir + "/ports", "TOLVEX_LOCK_DIR=" + dir + "/lock"});
    r.code = tolvex.Wait(wait);
  }
  r.out = ReadFile(dir + "/tolvex.out");
  r.err = ReadFile(dir + "/tolvex.err");
  return r;
}

}  // namespace tolvex::testing
