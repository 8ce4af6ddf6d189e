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

#include <chrono>
#include <vector>

namespace tolvex {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
void CloseNative(Native s) {
  closesocket(s);
}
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
      return "connection refused";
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
void CloseNative(Native s) {
  close(s);
}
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
  ~TcpStream() override { CloseNative(s_); }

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

bool ResolveHost(const std::string& host, uint16_t port, HostAddress& out, std::string& error) {
  out.name =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (!StartSockets()) {
    error = "the system's sockets cannot be started";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  auto resolved = std::make_shared<ResolvedHost>();
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &resolved->list) != 0 || !resolved->list) {
    error = "the host \"" + host + "\" does not resolve";
    return false;
  }
  out.addresses = std::move(resolved);
  return true;
}

std::unique_ptr<ByteStream> ConnectTcp(const HostAddress& address, int timeout_ms,
                                       std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string why = "no address";
  for (const addrinfo* a = address.addresses ? address.addresses->list : nullptr; a;
       a = a->ai_next) {
    const Native s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (!SetNonBlocking(s)) {
      CloseNative(s);
      continue;
    }
    bool connected = connect(s, a->ai_addr, int(a->ai_addrlen)) == 0;
    if (!connected && WouldBlock(LastError())) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() > 0 && WaitFor(s, true, int(left.count()))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        connected = err == 0;
        if (!connected) why = ErrorText(err);
      } else {
        why = "no answer within " + std::to_string(timeout_ms) + " ms";
      }
    } else if (!connected) {
      why = ErrorText(LastError());
    }
    if (connected) return std::make_unique<TcpStream>(s);
    CloseNative(s);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  error = "cannot connect to " + address.name + ": " + why;
  return nullptr;
}

}  // namespace tolvex
