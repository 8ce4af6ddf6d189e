// Console control, terminal test, time of day and serial devices on Windows.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "cli/system.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/serial_win32.h"

namespace tolvex::cli::sys {
namespace {

std::atomic<int> g_stops{0};

// Ctrl-C, Ctrl-Break and closing the console ask for a clean stop; a second
// one goes to the default handler, which ends the program at once.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  return g_stops.fetch_add(1) == 0 ? TRUE : FALSE;
}

class OneDevice : public SerialPorts {
 public:
  explicit OneDevice(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<SerialPort> Open(int, const std::string& settings) override {
    return OpenComDevice(path_, settings);
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Clock> MachineClock() {
  return std::make_unique<MultimediaClock>();
}

std::unique_ptr<SerialPorts> MachinePorts() {
  return std::make_unique<Win32SerialPorts>();
}

std::unique_ptr<SerialPorts> DevicePorts(const std::string& path) {
  return std::make_unique<OneDevice>(path);
}

// The COM numbers the system knows; nothing is opened. Adapters and
// holders are not looked up here.
std::vector<PortEntry> ListPorts() {
  std::vector<PortEntry> entries;
  for (int n = 1; n <= 16; ++n) {
    const std::string name = "COM" + std::to_string(n);
    char target[512];
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) continue;
    PortEntry e;
    e.number = n;
    e.path = ComDeviceName(n);
    e.device = target;
    e.present = true;
    entries.push_back(e);
  }
  return entries;
}

// Windows gives no latency timer to set through a file: the adapter's
// driver keeps it in its own settings (Device Manager, Advanced).
LatencySet SetLatency(const PortEntry&, int) {
  return LatencySet::NoTimer;
}

bool StderrIsTerminal() {
  if (!_isatty(_fileno(stderr))) return false;
  // The progress line rewrites itself with VT sequences.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return GetConsoleMode(err, &mode) &&
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void InstallStopHandlers() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() {
  return g_stops.load() != 0;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_s(&tm, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace tolvex::cli::sys
