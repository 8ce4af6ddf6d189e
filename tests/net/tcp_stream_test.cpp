// The socket seam on loopback: how a connection ends and how a refusal is
// told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/net/net_socket.h"

namespace tolvex {
namespace {

struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 2);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

std::unique_ptr<ByteStream> Connect(const std::string& host, uint16_t port, std::string& error) {
  HostAddress address;
  if (!ResolveHost(host, port, address, 3000, error)) return nullptr;
  return ConnectTcp(address, 3000, error);
}

// Data the server sent and the client never read must not turn the close
// into a reset: a server that sees one may drop what it still had for the
// line, and logs the client as failed.
TEST(TcpStreamTest, ClosingWithUnreadDataEndsWithFinNotReset) {
  Listener server;
  std::string error;
  auto client = Connect("127.0.0.1", server.port, error);
  ASSERT_TRUE(client) << error;
  const int peer = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(send(peer, "unread", 6, 0), 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  client.reset();
  pollfd p{peer, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  char b;
  errno = 0;
  EXPECT_EQ(recv(peer, &b, 1, 0), 0)
      << "errno " << errno << " (ECONNRESET is " << ECONNRESET << ")";
  close(peer);
}

TEST(TcpStreamTest, AClosedPortIsToldAsRefusedAtOnce) {
  uint16_t closed;
  {
    Listener gone;
    closed = gone.port;
  }
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Connect("127.0.0.1", closed, error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(closed) + ": " + kRefusedText);
}

}  // namespace
}  // namespace tolvex
