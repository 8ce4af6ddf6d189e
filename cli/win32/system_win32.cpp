// Console control, terminal test, time of day and serial devices on Windows.
// windows.h first: the other system headers build on it.
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/setupapi_ports.h"
#include "cli/system.h"
#include "platform/exit_cleanup.h"
#include "platform/net/net_serial_port.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/serial_win32.h"
#include "platform/win32/url_ports_win32.h"
#include "platform/win32/wall_clock_win32.h"

namespace tolvex::cli::sys {
namespace {

std::atomic<int> g_stops{0};

// Closing the console window ends the process as soon as the handler
// returns (Windows allows it about 5 s): the handler waits for the clean
// stop, which ends the process itself once the port's time-outs are back
// and a bulk run has finished the finger in hand.
constexpr DWORD kCloseWaitMs = 4000;

// Ctrl-C, Ctrl-Break and closing the console ask for a clean stop; a second
// Ctrl-C or Ctrl-Break goes to the default handler, which ends the program
// at once.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type == CTRL_CLOSE_EVENT) {
    g_stops.fetch_add(1);
    Sleep(kCloseWaitMs);
    RunExitCleanup();  // still running: keep what was written as .partial
    return TRUE;
  }
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (g_stops.fetch_add(1) == 0) return TRUE;
  RunExitCleanup();  // a file being written is kept as .partial
  return FALSE;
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

std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char buffer[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 1,
                                         nullptr))
    return "";
  // REG_MULTI_SZ (the hardware ids): the first string is the most specific.
  return buffer;
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  char name[64] = {};
  DWORD size = sizeof name - 1, type = 0;
  const bool ok = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                   &size) == ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(key);
  return ok ? name : "";
}

// The devices of the ports class that are present, as SetupAPI names them.
std::vector<SetupApiPort> SetupApiPorts() {
  std::vector<SetupApiPort> ports;
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    SetupApiPort p;
    p.friendly_name = RegistryProperty(set, device, SPDRP_FRIENDLYNAME);
    p.manufacturer = RegistryProperty(set, device, SPDRP_MFG);
    p.hardware_id = RegistryProperty(set, device, SPDRP_HARDWAREID);
    char id[512] = {};
    if (SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id - 1, nullptr)) p.instance_id = id;
    p.port_name = PortName(set, device);
    ports.push_back(p);
  }
  SetupDiDestroyDeviceInfoList(set);
  return ports;
}

}  // namespace

std::unique_ptr<Clock> MachineClock() {
  return std::make_unique<MultimediaClock>();
}

std::unique_ptr<SerialPorts> MachinePorts() {
  return std::make_unique<Win32SerialPorts>();
}

std::unique_ptr<SerialPorts> DevicePorts(const std::string& device, std::string& error) {
  if (LooksLikeUrl(device)) return NetDevicePorts::Create(device, error);
  return std::make_unique<OneDevice>(device);
}

// The COM numbers the system knows, with the maker and product SetupAPI
// gives for each, and the URL files of the ports folder before them; nothing
// is opened or connected to. Holders are not looked up here.
std::vector<PortEntry> ListPorts() {
  std::vector<PortEntry> entries;
  for (int n = 1; n <= 16; ++n) {
    if (const UrlPortEntry url = LookUpUrlPort(n); !url.path.empty()) {
      PortEntry e;
      e.number = n;
      e.path = url.path;
      e.device = url.url.empty() ? "(refused: " + url.problem + ")" : url.url;
      e.present = !url.url.empty();
      entries.push_back(e);
      continue;
    }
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
  MergeSetupApiPorts(entries, SetupApiPorts());
  return entries;
}

// Windows gives no latency timer to set through a file: the adapter's
// driver keeps it in its own settings (Device Manager, Advanced).
LatencySet SetLatency(const PortEntry&, int) {
  return LatencySet::NoTimer;
}

std::optional<int> LatencyOf(int, const std::string&) {
  return std::nullopt;
}

std::optional<std::string> AskSecret(const std::string& prompt) {
  // The console itself, not standard input: that may carry a backup.
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  const bool console = GetConsoleMode(in, &mode) != 0;
  if (console) SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  DWORD n = 0;
  if (out != INVALID_HANDLE_VALUE) WriteFile(out, prompt.data(), DWORD(prompt.size()), &n, nullptr);
  std::optional<std::string> line;
  std::string typed;
  char c = 0;
  BOOL ok = FALSE;
  while ((ok = ReadFile(in, &c, 1, &n, nullptr)) && n == 1 && c != '\n') typed += c;
  if (ok && n == 1) line = typed;
  std::fill(typed.begin(), typed.end(), '\0');
  if (out != INVALID_HANDLE_VALUE) {
    WriteFile(out, "\r\n", 2, &n, nullptr);
    CloseHandle(out);
  }
  if (console) SetConsoleMode(in, mode);
  CloseHandle(in);
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

bool StderrIsTerminal() {
  if (!_isatty(_fileno(stderr))) return false;
  // The progress line rewrites itself with VT sequences.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return GetConsoleMode(err, &mode) &&
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void InstallStopHandlers() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() {
  return g_stops.load() != 0;
}

// The system names no holder and draws no line between a missing port and
// one another program has open before it is opened; the open's own error
// does, but it is not kept, so only a port the system does not know is told apart.
PortProblem DiagnosePort(int number, const std::string& device) {
  const std::string name = device.empty() ? "COM" + std::to_string(number) : device;
  char target[512];
  if (device.empty() && QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
    return {PortProblem::Kind::Missing, {}};
  return {PortProblem::Kind::Unusable, {}};
}

std::string LocalNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  TIME_ZONE_INFORMATION tz{};
  const DWORD zone = GetTimeZoneInformation(&tz);
  long bias = tz.Bias + (zone == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : tz.StandardBias);
  const char sign = bias <= 0 ? '+' : '-';
  bias = bias < 0 ? -bias : bias;
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02ld:%02ld", st.wYear,
                st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, sign,
                bias / 60, bias % 60);
  return text;
}

std::string PortsDirWarning() {
  return "";
}

// Windows' own 64-bit clock: the 32-bit build's time_t runs out in 2038.
// Windows names its ports by their COM numbers already; two spellings of
// one port there are told apart by the text alone.
std::string ResolvePlace(const std::string&, const std::string&) {
  return "";
}

std::string UtcNow() {
  return UtcText(FileTimeNow());
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

int64_t EpochMicros() {
  return WallClockMicros();
}

}  // namespace tolvex::cli::sys
