// The floors of figure 11: what an idle `tolvex monitor` cannot do without,
// on this machine's clock. Each pass is the 80 ms pause between polls, the
// request's five pauses (1, 5, 1, 1 and 1 ms) and a wait for the reply.
//
// Without --device there is no port and no logic: the pauses alone and one
// wake-up for the reply. With --device PATH the same passes speak to the
// reader there with bare system calls: discard the input, write the monitor's
// request piece by piece between the pauses, wait for the reply's CR. That
// is the cost of the line itself (the pseudo-terminal's or the driver's
// work for every write and every reply), which any program that polls the
// reader pays. scripts/bench measures this process from outside, as it
// measures tolvex, so start-up counts in both.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/bench_args.h"
#include "platform/unix/clock_unix.h"

namespace {

// The monitor's request as it goes out: each piece is followed by its pause.
struct Piece {
  const char* bytes;
  uint32_t pause_ms;
};
constexpr Piece kRequest[] = {{"\t", 1}, {"I00F", 5}, {"0", 1}, {"6", 1}, {"\r", 1}};

// Reads until the reply's CR (true) or until the line has been quiet for
// 200 ms.
bool AwaitReply(int fd) {
  char buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] == '\r') return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tolvex::bench::BenchArgs args(argc, argv, {{"seconds", "10"}, {"device", ""}});
  // --device speaks at 115200,e,8,1, the settings figure 11's reader uses.
  tolvex::SteadyClock clock;  // the same clock and timer slack as tolvex
  const std::string device = args.Text("device");
  int fd = -1;
  if (!device.empty()) {
    fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::perror(device.c_str());
      return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);                         // 8 data bits
    t.c_cflag |= PARENB | CREAD | CLOCAL;  // even parity, as the reader's 115200,e,8,1
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
  }
  const uint32_t start = clock.Now();
  const uint32_t run_ms = uint32_t(args.Int("seconds")) * 1000;
  int passes = 0, replies = 0;
  while (clock.Now() - start < run_ms) {
    clock.Sleep(80);
    if (fd < 0) {
      for (const Piece& piece : kRequest) clock.Sleep(piece.pause_ms);
      poll(nullptr, 0, 1);  // the reply's wake-up
    } else {
      tcflush(fd, TCIFLUSH);
      for (const Piece& piece : kRequest) {
        if (write(fd, piece.bytes, std::char_traits<char>::length(piece.bytes)) < 0) return 1;
        clock.Sleep(piece.pause_ms);
      }
      if (AwaitReply(fd)) ++replies;
    }
    ++passes;
  }
  std::printf("%d passes, %d replies\n", passes, replies);
  // An unanswered pass waited 200 ms instead of working: not this floor.
  return fd >= 0 && replies != passes ? 1 : 0;
}
