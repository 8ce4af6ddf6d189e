/*
 * Plays one Telnet COM-PORT device server on a loopback port for the tests, one client at a time,
 * in a single thread started by the constructor. Run polls the listener, the client socket and the
 * serial line every 5 ms; FromClient unescapes the client's bytes, answers option verbs and hands
 * complete COM-PORT subnegotiations to OnCommand, and writes plain data to the line. Bytes read
 * from the line wait in the client's pending buffer and leave escaped, whole or in timed pieces.
 * line_bytes_ is the only state shared with the test's thread and is read under mutex_.
 */
#include "tests/net/odd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "platform/net/telnet_codes.h"

namespace tolvex::testing {
namespace {

using namespace telnet;
using Clock = std::chrono::steady_clock;

// Rates outside the table give B0, which OnCommand takes as "leave the line's speed alone".
speed_t SpeedOf(uint32_t rate) {
  struct Rate {
    uint32_t rate;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {{4800, B4800},    {9600, B9600},   {19200, B19200},
                                    {38400, B38400},  {57600, B57600}, {115200, B115200},
                                    {230400, B230400}};
  for (const Rate& r : kRates)
    if (r.rate == rate) return r.speed;
  return B0;
}

// Telnet data escaping: each 0xFF byte goes out twice, so "a\xFF" becomes "a\xFF\xFF".
std::string Escaped(const std::string& data) {
  std::string out;
  for (char c : data) {
    out += c;
    if (uint8_t(c) == kIac) out += c;
  }
  return out;
}

std::string Sub(uint8_t command, const std::vector<uint8_t>& value) {
  // A server's answer carries the client's command number plus kServerOffset.
  std::string out = {char(kIac), char(kSb), char(kComPort), char(command + kServerOffset)};
  out += Escaped(std::string(value.begin(), value.end()));
  out += {char(kIac), char(kSe)};
  return out;
}

}  // namespace

// One connection and the line it was given; the whole struct is reset when the connection is
// dropped.
struct OddServer::Client {
  int socket = -1;
  int line = -1;
  int parse = 0;  // 0 data, 1 after IAC, 2 option, 3 inside SB, 4 IAC inside SB
  uint8_t verb = 0;
  std::vector<uint8_t> sub;
  std::string pending;     // line data not yet sent on
  std::string last_reply;  // what the line said since the last request
  bool replying = false;
  Clock::time_point next_piece{};
  // Queued in request order with one fixed delay, so the front entry is always due first.
  std::vector<std::pair<Clock::time_point, std::string>> late;  // answers held back
};

OddServer::OddServer(const std::string& device, ServerHabitsToPlay habits)
    : device_(device), habits_(habits) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0 lets the kernel pick a free port; on failure port_ stays 0 and no thread
  // starts, which the destructor's joinable check allows for.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0)
    return;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

OddServer::~OddServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

std::string OddServer::LineBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_bytes_;
}

void OddServer::ToClient(Client& c, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; any failed send drops the rest of
    // the bytes unsent.
    const ssize_t n = send(c.socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

void OddServer::OnCommand(Client& c, uint8_t command, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> answer = value;
  if (command == kSetBaudRate && value.size() == 4) {
    // Big-endian, so the bytes 00 00 96 00 give 38400.
    const uint32_t rate =
        uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
    // The line takes the rate asked, as ser2net's does; only the answer
    // may say otherwise.
    termios t{};
    if (rate && SpeedOf(rate) != B0 && tcgetattr(c.line, &t) == 0) {
      cfsetspeed(&t, SpeedOf(rate));
      tcsetattr(c.line, TCSANOW, &t);
    }
    if (habits_.answer_rate)
      answer = {uint8_t(habits_.answer_rate >> 24), uint8_t(habits_.answer_rate >> 16),
                uint8_t(habits_.answer_rate >> 8), uint8_t(habits_.answer_rate)};
  }
  std::string out;
  if (command == kPurgeData) {
    c.pending.clear();
    // The stale reply goes out first, so with silent_sets or a delay it still precedes any answer.
    if (habits_.stale_on_purge) out += Escaped(c.last_reply);
  }
  if (habits_.silent_sets) return ToClient(c, out);
  if (habits_.answer_delay_ms) {
    ToClient(c, out);
    c.late.push_back(
        {Clock::now() + std::chrono::milliseconds(habits_.answer_delay_ms), Sub(command, answer)});
    return;
  }
  ToClient(c, out + Sub(command, answer));
}

void OddServer::FromClient(Client& c, const uint8_t* in, size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (c.parse) {
      case 0:
        if (b == kIac)
          c.parse = 1;
        else
          data += char(b);
        break;
      case 1:
        c.parse = 0;
        if (b == kIac)
          data += char(b);
        else if (b == kSb)
          c.sub.clear(), c.parse = 3;
        else if (b >= kWill && b <= kDont)
          c.verb = b, c.parse = 2;
        break;
      case 2: {
        c.parse = 0;
        // No reply at all, to any of the four verbs, for BINARY.
        if (b == kBinary && habits_.ignore_binary) break;
        const bool known = b == kBinary || b == kComPort || b == kSuppressGoAhead;
        if (c.verb == kWill) ToClient(c, {char(kIac), char(known ? kDo : kDont), char(b)});
        // A DO for COM-PORT gets no reply; WONT and DONT get none for any option.
        if (c.verb == kDo && b != kComPort)
          ToClient(c, {char(kIac), char(known ? kWill : kWont), char(b)});
        break;
      }
      case 3:
        if (b == kIac)
          c.parse = 4;
        else
          c.sub.push_back(b);
        break;
      case 4:
        if (b == kIac) {
          c.sub.push_back(b);
          c.parse = 3;
          break;
        }
        // Any byte but IAC or SE after IAC abandons the subnegotiation without running it.
        c.parse = 0;
        // The value handed on is everything after the option and command bytes, already unescaped.
        if (b == kSe && c.sub.size() >= 2 && c.sub[0] == kComPort)
          OnCommand(c, c.sub[1], std::vector<uint8_t>(c.sub.begin() + 2, c.sub.end()));
        break;
    }
  }
  if (data.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    line_bytes_ += data;
  }
  // A request: what the line says next is its reply.
  c.replying = false;
  (void)!write(c.line, data.data(), data.size());
}

void OddServer::Run() {
  Client c;
  const auto drop = [&] {
    if (c.socket >= 0) close(c.socket);
    if (c.line >= 0) close(c.line);
    c = Client{};
  };
  while (!stop_) {
    // Negative descriptors are skipped by poll, so this works with no client; the 5 ms timeout
    // lets due answers and pieces go out while nothing arrives.
    pollfd p[3] = {{listener_, POLLIN, 0}, {c.socket, POLLIN, 0}, {c.line, POLLIN, 0}};
    poll(p, 3, 5);
    if (p[0].revents & POLLIN) {
      const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s >= 0) {
        // drop() resets c, so the fields set next belong to the new client only.
        drop();  // the newest client takes the line
        ++connections_;
        c.socket = s;
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c.line = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (c.line >= 0 && tcgetattr(c.line, &t) == 0) {
          cfmakeraw(&t);
          tcsetattr(c.line, TCSANOW, &t);
        }
      }
      // The rest of the loop waits for the next pass after an accept.
      continue;
    }
    if (c.socket < 0) continue;
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[4096];
      const ssize_t n = recv(c.socket, buf, sizeof buf, 0);
      if (n <= 0) {
        drop();
        continue;
      }
      FromClient(c, buf, size_t(n));
    }
    if (c.line >= 0 && (p[2].revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(c.line, buf, sizeof buf);
      if (n > 0) {
        // Only the first read after a request clears last_reply; later reads append to it.
        if (!c.replying) c.last_reply.clear(), c.replying = true;
        c.last_reply.append(buf, size_t(n));
        c.pending.append(buf, size_t(n));
      }
    }
    while (!c.late.empty() && c.late.front().first <= Clock::now()) {
      ToClient(c, c.late.front().second);
      c.late.erase(c.late.begin());
    }
    // Line data goes on at once, or packed: pieces of at most pack_bytes,
    // pack_ms apart.
    while (!c.pending.empty()) {
      size_t take = c.pending.size();
      if (habits_.pack_bytes) {
        // next_piece starts at the clock's epoch, so the first piece goes at once; later pieces go
        // at most one per pack_ms.
        if (Clock::now() < c.next_piece) break;
        take = std::min(take, habits_.pack_bytes);
        c.next_piece = Clock::now() + std::chrono::milliseconds(habits_.pack_ms);
      }
      std::string out;
      if (habits_.broken_sub)
        out = {char(kIac), char(kSb), char(kComPort), char(106), char(kIac), char(kNop)};
      out += Escaped(c.pending.substr(0, take));
      c.pending.erase(0, take);
      ToClient(c, out);
    }
  }
  // Closes the client's socket and line when the loop stops.
  drop();
}

}  // namespace tolvex::testing
