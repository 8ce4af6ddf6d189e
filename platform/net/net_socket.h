#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvex {

// One connected byte stream: the seam between the network serial port and
// the system's sockets (BSD sockets or Winsock), so that its Telnet logic is
// the same on both and tests can put a stream of their own under it.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Waits up to timeout_ms for bytes and takes what has come, up to
  // capacity. Returns the count, 0 when none came in time, -1 when the
  // other side has closed or the connection failed.
  virtual int Receive(uint8_t* buffer, size_t capacity, int timeout_ms) = 0;
  // Sends all bytes, waiting up to timeout_ms for room; false when the
  // connection failed or the time ran out.
  virtual bool Send(const uint8_t* data, size_t count, int timeout_ms) = 0;
};

// Where a host name leads: resolved once, then connected to (possibly more
// than once: a port is opened anew for each operation).
struct ResolvedHost;

struct HostAddress {
  std::shared_ptr<const ResolvedHost> addresses;
  std::string name;  // "host:port" for messages
};

// Resolves host and port (numeric service) within timeout_ms: a lookup that
// takes longer (a dead name server) is given up and left to end by itself,
// so that no caller, the window least of all, waits longer. error names the
// host when it does not resolve in time.
bool ResolveHost(const std::string& host, uint16_t port, HostAddress& out, int timeout_ms,
                 std::string& error);

// Part of the reason when a connect was refused.
constexpr char kRefusedText[] = "connection refused";

// Connects over TCP with TCP_NODELAY, trying each address in turn within
// timeout_ms in all, each with its share of the time left (a refused one
// leaves the rest to the next; one that never answers does not take it all).
// nullptr with the reason in error ("cannot connect to host:port:
// connection refused").
std::unique_ptr<ByteStream> ConnectTcp(const HostAddress& address, int timeout_ms,
                                       std::string& error);

}  // namespace tolvex
