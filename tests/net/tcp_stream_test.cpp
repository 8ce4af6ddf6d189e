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

#include "platform/net/net_serial_port.h"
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

// The window connects for each operation; a server that frees its one
// client slowly refuses the quick reconnect, so a refused connect is tried
// once more after a pause. A run that keeps its connection is told at once.
TEST(NetDevicePortsTest, ARefusedConnectIsTriedAgainOnlyWhereConnectionsAreNotKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    uint16_t port;
    {
      Listener probe;
      port = probe.port;
    }
    std::string error;
    NetTimes times;
    times.refused_retry_ms = 300;
    auto server =
        NetDevicePorts::Create("tcp://127.0.0.1:" + std::to_string(port), error, times, keep);
    ASSERT_TRUE(server) << error;
    server->say = [](const std::string&) {};
    // The server comes back 100 ms after the first attempt.
    std::thread late([port] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listen(fd, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      close(fd);
    });
    const bool opened = server->Open(1, "") != nullptr;
    late.join();
    EXPECT_EQ(opened, !keep) << server->LastError();
  }
}

}  // namespace
}  // namespace tolvex
