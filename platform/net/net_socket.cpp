// The socket seam on both systems: the BSD calls are the same under
// Winsock but for the few names switched here.
#include "platform/net/net_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvex {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
// Winsock handles are not inherited by programs started with
// bInheritHandles false, which is how this program starts any.
Native NewSocket(const addrinfo* a) {
  return WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
void CloseNative(Native s) {
  closesocket(s);
}
constexpr int kShutWrite = SD_SEND;
bool SetNonBlocking(Native s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
int LastError() {
  return WSAGetLastError();
}
bool WouldBlock(int e) {
  return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}
std::string ErrorText(int e) {
  switch (e) {
    case WSAECONNREFUSED:
      return kRefusedText;
    case WSAETIMEDOUT:
      return "timed out";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    case WSAENETUNREACH:
      return "network unreachable";
    default:
      return "error " + std::to_string(e);
  }
}
// Winsock needs starting once per process; it is left running until exit.
bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Native = int;
constexpr Native kNoSocket = -1;
// A peer that has gone must not end the program with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
// Close-on-exec: a program this one starts must not hold the connection.
Native NewSocket(const addrinfo* a) {
  return socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
}
void CloseNative(Native s) {
  close(s);
}
constexpr int kShutWrite = SHUT_WR;
bool SetNonBlocking(Native s) {
  const int flags = fcntl(s, F_GETFL);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
int LastError() {
  return errno;
}
bool WouldBlock(int e) {
  return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR;
}
std::string ErrorText(int e) {
  if (e == ECONNREFUSED) return kRefusedText;
  return std::strerror(e);
}
bool StartSockets() {
  return true;
}
#endif

struct ResolvedHost {
  addrinfo* list = nullptr;
  ~ResolvedHost() {
    if (list) freeaddrinfo(list);
  }
};

namespace {

// Waits for a non-blocking connect to end: 0 when connected, else the
// error (ETIMEDOUT's value, with timed_out set, when the time ran out).
// Winsock tells a failed connect only in the exception set, not as
// writable, so both are watched there.
int WaitConnected(Native s, int timeout_ms, bool& timed_out) {
  timed_out = false;
#ifndef _WIN32
  pollfd p{s, POLLOUT, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return timed_out = true, ETIMEDOUT;
#else
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return timed_out = true, WSAETIMEDOUT;
#endif
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    err = LastError();
  return err;
}

// Waits until the socket can be read (or written); false when the time ran out.
bool WaitFor(Native s, bool write, int timeout_ms) {
#ifndef _WIN32
  // poll, not select: a fleet of many readers opens descriptors past
  // FD_SETSIZE, which select cannot watch.
  pollfd p{s, short(write ? POLLOUT : POLLIN), 0};
  return poll(&p, 1, timeout_ms) > 0;
#else
  // A Winsock fd_set holds sockets by handle, not by number: no such limit.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int r = select(int(s + 1), write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv);
  return r > 0;
#endif
}

class TcpStream : public ByteStream {
 public:
  explicit TcpStream(Native s) : s_(s) {}
  // The end of our side (FIN), then what has come and not been read is
  // taken, so that the close does not answer it with a reset: a server
  // that sees a reset may drop what it was still sending to the line.
  ~TcpStream() override {
    shutdown(s_, kShutWrite);
    char sink[4096];
    for (int i = 0; i < 16 && recv(s_, sink, sizeof sink, 0) > 0; ++i) {
    }
    CloseNative(s_);
  }

  int Receive(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    if (closed_) return -1;
    if (!WaitFor(s_, false, timeout_ms)) return 0;
    const auto n = recv(s_, reinterpret_cast<char*>(buffer), int(capacity), 0);
#ifdef TCP_QUICKACK
    // Acknowledge at once (Linux turns this off again by itself): a server
    // that sends a reply in small pieces without TCP_NODELAY waits for our
    // acknowledgement before each next piece, 40 ms when it is delayed.
    int one = 1;
    setsockopt(s_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
    if (n > 0) return int(n);
    if (n < 0 && WouldBlock(LastError())) return 0;
    closed_ = true;
    return -1;
  }

  bool Send(const uint8_t* data, size_t count, int timeout_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (count > 0 && !closed_) {
      const auto n = send(s_, reinterpret_cast<const char*>(data), int(count), kSendFlags);
      if (n > 0) {
        data += n;
        count -= size_t(n);
        continue;
      }
      if (n < 0 && !WouldBlock(LastError())) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !WaitFor(s_, true, int(left.count()))) return false;
    }
    if (count > 0) closed_ = true;
    return count == 0;
  }

 private:
  Native s_;
  bool closed_ = false;
};

}  // namespace

bool ResolveHost(const std::string& host, uint16_t port, HostAddress& out, int timeout_ms,
                 std::string& error) {
  out.name =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (!StartSockets()) {
    error = "the system's sockets cannot be started";
    return false;
  }
  // The lookup runs on a thread of its own; when it takes too long it is
  // left to finish there, and its result is dropped with the shared state.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::shared_ptr<ResolvedHost> resolved = std::make_shared<ResolvedHost>();
    int status = 0;
  };
  auto lookup = std::make_shared<Lookup>();
  const std::string service = std::to_string(port);
  std::thread([lookup, host, service] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->resolved->list = list;
    lookup->status = status;
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return lookup->done; })) {
    error = "the host \"" + host + "\" does not resolve: no answer within " +
            std::to_string(timeout_ms) + " ms";
    return false;
  }
  if (lookup->status != 0 || !lookup->resolved->list) {
    error = "the host \"" + host + "\" does not resolve";
    return false;
  }
  out.addresses = lookup->resolved;
  return true;
}

std::unique_ptr<ByteStream> ConnectTcp(const HostAddress& address, int timeout_ms,
                                       std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<const addrinfo*> candidates;
  for (const addrinfo* a = address.addresses ? address.addresses->list : nullptr; a; a = a->ai_next)
    candidates.push_back(a);
  std::string why = "no address";
  for (size_t i = 0; i < candidates.size(); ++i) {
    const addrinfo* a = candidates[i];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    // This address's share of the time left: a later one still gets its
    // chance when an earlier one swallows the attempt without an answer.
    const int share = int(left / int64_t(candidates.size() - i));
    const Native s = NewSocket(a);
    if (s == kNoSocket) continue;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (!SetNonBlocking(s)) {
      CloseNative(s);
      continue;
    }
    bool connected = connect(s, a->ai_addr, int(a->ai_addrlen)) == 0;
    if (!connected && WouldBlock(LastError())) {
      bool timed_out = false;
      const int err = WaitConnected(s, std::max(share, 1), timed_out);
      connected = err == 0;
      if (timed_out)
        why = "no answer within " + std::to_string(timeout_ms) + " ms";
      else if (!connected)
        why = ErrorText(err);
    } else if (!connected) {
      why = ErrorText(LastError());
    }
    if (connected) return std::make_unique<TcpStream>(s);
    CloseNative(s);
  }
  error = "cannot connect to " + address.name + ": " + why;
  return nullptr;
}

}  // namespace tolvex
