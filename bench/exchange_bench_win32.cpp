// The exchange figure of the Windows build: one probe exchange ("I00B",
// 16-byte reply) through the Win32 serial back-end and the multimedia
// clock, timed against the line's floor, as tolvex-bench-exchange does on
// Linux. Run under Wine against tolvex-emulator by scripts/bench; Wine's
// timing is not Windows' own, so the figure is informative only.
//   tolvex-bench-exchange-win.exe COM SETTINGS COUNT PROCESSING_DELAY_US
// Prints one ROW line for scripts/bench's table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/com_link.h"
#include "link/commands.h"
#include "link/frame_exchange.h"
#include "platform/line_settings.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/serial_win32.h"

namespace {

class IdlePump : public tolvex::MessagePump {
 public:
  void ProcessMessages() override {}
};

double NowUs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1e6 / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s COM SETTINGS COUNT PROCESSING_DELAY_US\n", argv[0]);
    return 2;
  }
  const int com = std::atoi(argv[1]);
  const std::string settings = argv[2];
  const int count = std::atoi(argv[3]);
  const double delay_us = std::atof(argv[4]);
  const auto line = tolvex::ParseLineSettings(settings);
  if (!line || count <= 0) return 2;

  tolvex::MultimediaClock clock;
  tolvex::Win32SerialPorts ports;
  IdlePump pump;
  tolvex::ComLink link(ports, clock);
  tolvex::FrameExchange exchange(link, clock, pump);
  if (!link.OpenComPort(com, settings)) {
    std::fprintf(stderr, "COM%d cannot be opened\n", com);
    return 1;
  }
  for (int i = 0; i < 10; ++i) exchange.SendCommand(tolvex::cmd::kProbe);
  std::vector<double> took;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const double start = NowUs();
    const bool ok = exchange.SendCommand(tolvex::cmd::kProbe);
    const double us = NowUs() - start;
    if (ok && exchange.RxCount == tolvex::cmd::kProbeReplyLength) {
      took.push_back(us);
    } else {
      ++failed;
    }
  }
  link.CloseComPort();
  if (took.empty()) {
    std::fprintf(stderr, "no exchange succeeded at %s\n", settings.c_str());
    return 1;
  }
  std::sort(took.begin(), took.end());
  const double median = took[took.size() / 2];
  // The floor as on Linux: the five writes back to back with only their
  // pauses (1, 5, 1, 1, 1 ms); the CR, written at 8 ms, heard one byte time
  // later; the 16-byte reply after the processing delay.
  const double byte_us = line->ByteTimeUs();
  const double reply_end = 8000 + byte_us + delay_us + 16 * byte_us;
  const double floor_us = std::max(9000.0, reply_end);
  char row[256];
  std::snprintf(
      row, sizeof(row),
      "ROW\texchange at %s, Windows build under Wine (informative)\t%.2f ms\t%.2f ms\t%.2f"
      "\t-\t-",
      settings.c_str(), median / 1000, floor_us / 1000, median / floor_us);
  std::puts(row);
  std::printf(
      "  %s under Wine: median %.3f ms, overhead %.3f ms over the floor; %zu exchanges, "
      "%d failed\n",
      settings.c_str(), median / 1000, (median - floor_us) / 1000, took.size(), failed);
  return 0;
}
