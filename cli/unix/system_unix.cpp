// Signals, terminal test, time of day and serial devices on Linux.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "cli/system.h"
#include "platform/exit_cleanup.h"
#include "platform/net/net_serial_port.h"
#include "platform/unix/clock_unix.h"
#include "platform/unix/serial_unix.h"
#include "platform/unix/uucp_lock.h"

namespace tolvex::cli::sys {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  if (g_stop) {
    // The second: the run did not stop soon enough for the user.
    RunExitCleanup();
    _exit(kExitInterrupted);
  }
  g_stop = 1;
}

// A closed pipe stops the run too, but never ends the program at once:
// every later write to the pipe raises it again.
void OnBrokenPipe(int) {
  g_stop = 1;
}

class OneDevice : public SerialPorts {
 public:
  explicit OneDevice(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<SerialPort> Open(int, const std::string& settings) override {
    return OpenSerialDevice(path_, settings, LockDirsFromEnvironment());
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Clock> MachineClock() {
  return std::make_unique<SteadyClock>();
}

std::unique_ptr<SerialPorts> MachinePorts() {
  return std::make_unique<UnixSerialPorts>();
}

std::unique_ptr<SerialPorts> DevicePorts(const std::string& device, std::string& error) {
  if (LooksLikeUrl(device)) return NetDevicePorts::Create(device, error);
  return std::make_unique<OneDevice>(device);
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::optional<std::string> AskSecret(const std::string& prompt) {
  // The terminal itself, not standard input: that may carry a backup.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  const bool is_terminal = tcgetattr(fd, &saved) == 0;
  if (is_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::optional<std::string> line;
  if (write(fd, prompt.data(), prompt.size()) >= 0) {
    std::string typed;
    char c = 0;
    ssize_t n = 0;
    // A signal (Ctrl-C) ends the question; the run then stops.
    while ((n = read(fd, &c, 1)) == 1 && c != '\n') typed += c;
    if (n == 1) line = typed;
    std::fill(typed.begin(), typed.end(), '\0');
    if (!line.has_value() && write(fd, "\n", 1) < 0) line.reset();
  }
  if (is_terminal) tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

// POSIX streams have no text mode.
void UseBinaryStandardStreams() {}

void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnBrokenPipe;
  sigaction(SIGPIPE, &sa, nullptr);
  // Over a file-size limit a write then fails with EFBIG, and the run says so.
  signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested() {
  return g_stop != 0;
}

std::string LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  char date[32], offset[8], text[80];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(offset, sizeof offset, "%z", &tm);  // +0100
  std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, ts.tv_nsec / 1'000'000, offset,
                offset + 3);
  return text;
}

std::string PortsDirWarning() {
  const char* dir = std::getenv("TOLVEX_PORTS");
  if (!dir || !*dir) return "";
  struct stat st {};
  std::string why;
  if (stat(dir, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = "not a folder";
  else
    return "";
  return "tolvex: warning: TOLVEX_PORTS names " + std::string(dir) + " (" + why +
         "); COM numbers map to the machine's serial devices";
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  const std::string host(name);
  return host.substr(0, host.find('.'));
}

int64_t EpochMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvex::cli::sys
