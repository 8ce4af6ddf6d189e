#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tolvex::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

std::string BinDir() {
  const char* dir = std::getenv("TOLVEX_PG_BINDIR");
  return dir && *dir ? dir : "/usr/lib/postgresql/15/bin";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

uint16_t FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Starts a program with stdout and stderr appended to output, as the
// server's user when `as` says so. It gets SIGQUIT (the server's immediate
// stop) when the test process ends, however it ends.
pid_t Spawn(const Strings& argv, const std::string& output, const std::string& cwd, RunAs as) {
  // Everything the child needs is made before fork: after it, in a process
  // that may have threads, only async-signal-safe calls are allowed.
  Strings args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  Strings env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  std::vector<char*> env_ptrs;
  for (std::string& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
  close_range(3, ~0U, 0);  // the test's own files and sockets stay with the test
  if (as.switch_user && (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0))
    _exit(126);
  // After the change of user: the kernel clears the setting on such a change.
  if (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent) _exit(126);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
  _exit(127);
}

// The exit status, or -1 when it did not end within wait.
int WaitChild(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A test process killed outright (a ctest time-out) takes its server with
// it but leaves the server's folder, tens of megabytes: the next run
// removes the folders whose test process, named in the folder's name, is
// gone.
void RemoveFoldersOfEndedRuns() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tolvex-pg-", 0) != 0) continue;
    const pid_t pid = std::atoi(name.c_str() + 10);
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

std::string PostgresServer::Unavailable() {
  for (const char* tool : {"initdb", "postgres", "psql"}) {
    const std::string path = BinDir() + "/" + tool;
    if (access(path.c_str(), X_OK) != 0)
      return "no PostgreSQL server here: " + path +
             " is missing (Debian: postgresql-15 and postgresql-client-15)";
  }
  if (geteuid() == 0 && !getpwnam("postgres"))
    return "no PostgreSQL server here: the server refuses to run as root and there is no "
           "user postgres to run it as";
  return "";
}

PostgresServer::PostgresServer() {
  RemoveFoldersOfEndedRuns();
  std::string pattern =
      (fs::temp_directory_path() / ("tolvex-pg-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  fs::create_directory(dir_ + "/sock");
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw) return;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    for (const std::string& d : {dir_, dir_ + "/sock"})
      if (chown(d.c_str(), uid_, gid_) != 0) return;
  }
  chmod(dir_.c_str(), 0700);
  chmod((dir_ + "/sock").c_str(), 0700);
}

PostgresServer::~PostgresServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string PostgresServer::Start() {
  if (Running()) return "";
  if (dir_.empty()) return "cannot make a folder for the server";
  const RunAs as{geteuid() == 0, uid_, gid_};
  if (!made_) {
    // Passwords over TCP, so that the tests see real logins refused; the
    // private socket trusts its user, for Admin.
    const pid_t initdb =
        Spawn({BinDir() + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "--auth-local=trust",
               "--auth-host=scram-sha-256", "--no-sync", "--encoding=UTF8", "--locale=C"},
              dir_ + "/initdb.log", dir_, as);
    if (WaitChild(initdb, std::chrono::seconds(120)) != 0)
      return "initdb failed: " + ReadAll(dir_ + "/initdb.log");
    made_ = true;
  }
  // A port taken by someone else between the look and the start: another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (port_ == 0 || attempt > 0) port_ = FreeLoopbackPort();
    const std::string error = Launch();
    if (error.empty()) return "";
    if (attempt == 2 || Log().find("could not bind") == std::string::npos) return error;
  }
  return "not started";
}

std::string PostgresServer::Launch() {
  const RunAs as{geteuid() == 0, uid_, gid_};
  // fsync off: the tests stop the server but never the machine.
  pid_ = Spawn(
      {BinDir() + "/postgres", "-D", dir_ + "/data", "-p", std::to_string(port_), "-k",
       dir_ + "/sock", "-c", "listen_addresses=127.0.0.1", "-c", "ssl=off", "-c", "fsync=off"},
      dir_ + "/server.log", dir_, as);
  // postmaster.pid's eighth line turns to "ready" once it takes connections.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    std::istringstream pidfile(ReadAll(dir_ + "/data/postmaster.pid"));
    std::string line;
    Strings lines;
    while (std::getline(pidfile, line)) lines.push_back(line);
    if (lines.size() >= 8 && lines[0] == std::to_string(pid_) && lines[7].rfind("ready", 0) == 0)
      return "";
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "the server ended at its start: " + Log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopWith(SIGKILL);
  return "the server took no connections within 60 s: " + Log();
}

void PostgresServer::StopWith(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  if (WaitChild(pid_, std::chrono::seconds(30)) < 0) {
    kill(pid_, SIGKILL);
    WaitChild(pid_, std::chrono::seconds(30));
  }
  pid_ = -1;
}

void PostgresServer::Stop() {
  StopWith(SIGINT);
}

void PostgresServer::StopAbruptly() {
  StopWith(SIGQUIT);
}

std::string PostgresServer::WaitUntilReady() {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string error;
  while (Clock::now() < deadline) {
    error = Admin("SELECT 1");
    if (error.empty()) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return error;
}

std::string PostgresServer::Url(const std::string& user, const std::string& password,
                                const std::string& database) const {
  return "postgresql://" + user + (password.empty() ? "" : ":" + password) +
         "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::Admin(const std::string& sql, const std::string& database) const {
  const std::string output = dir_ + "/admin.out";
  fs::remove(output);
  const pid_t psql =
      Spawn({BinDir() + "/psql", "-h", dir_ + "/sock", "-p", std::to_string(port_), "-U",
             "postgres", "-d", database, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql},
            output, dir_, RunAs{});
  const int status = WaitChild(psql, std::chrono::seconds(60));
  if (status == 0) return "";
  const std::string said = ReadAll(output);
  return "psql ended with " + std::to_string(status) + ": " + (said.empty() ? "(nothing)" : said);
}

std::string PostgresServer::Log() const {
  return ReadAll(dir_ + "/server.log");
}

}  // namespace tolvex::testing
