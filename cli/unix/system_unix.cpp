// Signals, terminal test, time of day and serial devices on Linux.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "cli/system.h"
#include "platform/net/net_serial_port.h"
#include "platform/unix/clock_unix.h"
#include "platform/unix/serial_unix.h"
#include "platform/unix/uucp_lock.h"

namespace tolvex::cli::sys {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  g_stop = 1;
}

class OneDevice : public SerialPorts {
 public:
  explicit OneDevice(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<SerialPort> Open(int, const std::string& settings) override {
    return OpenSerialDevice(path_, settings, kSystemLockDirs);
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

void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // The first signal asks for a clean stop; the handler then goes back to
  // the default, so a second one ends the program at once.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() {
  return g_stop != 0;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace tolvex::cli::sys
