#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/net/device_url.h"
#include "platform/net/net_socket.h"
#include "platform/serial_port.h"

namespace tolvex {

// Time limits of the network link.
struct NetTimes {
  int connect_ms = 3000;    // to connect
  int negotiate_ms = 3000;  // for the server to take RFC 2217 and answer the line settings
  int handshake_ms = 3000;  // for a TLS handshake and its checks
  int write_ms = 1000;      // for the connection to take a write
};

// A device server as a serial port, over a connected stream. For rfc2217
// it negotiates the COM port option and binary data, and sets the mode
// text's line settings on the server (a mode text it cannot read asks for
// the present baud rate instead, so that the round trip is still measured).
// For tcp the mode text is not used: the server's settings are fixed.
// connect_ms is how long the connection took, the round trip of a raw port.
// nullptr with the reason in error when the server does not take RFC 2217.
std::unique_ptr<SerialPort> OpenNetPortOver(std::unique_ptr<ByteStream> stream,
                                            const DeviceUrl& url, const std::string& name,
                                            const std::string& settings, uint32_t connect_ms,
                                            const NetTimes& times, std::string& error);

// The text a raw port's user is told when an operation needs other line
// settings than the server's.
extern const char* const kFixedSettingsText;

// One device server under any COM number: a --device URL, or a COM<N> entry
// that names one. Each Open connects anew and negotiates; after a failure,
// opens fail at once with the same reason for a few seconds, so that a
// search over 14 line settings does not wait 14 times for a server that is
// not there.
class NetDevicePorts : public SerialPorts {
 public:
  // Parses the URL and resolves its host; nullptr with the reason when the
  // URL does not parse or the host does not resolve.
  static std::unique_ptr<NetDevicePorts> Create(const std::string& url_text, std::string& error,
                                                NetTimes times = {});

  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;

  const DeviceUrl& Url() const { return url_; }
  bool SettingsFixed() const { return url_.scheme == DeviceUrl::Scheme::RawTcp; }
  // Why the last open failed; empty after a good one.
  const std::string& LastError() const { return last_error_; }
  // Called with the reason of each failed open that differs from the last
  // one said (default: standard error, as an unopenable port's reason).
  void (*say)(const std::string& reason) = nullptr;

 private:
  NetDevicePorts(DeviceUrl url, HostAddress address, NetTimes times)
      : url_(std::move(url)), address_(std::move(address)), times_(times) {}
  void Failed(std::string reason);

  DeviceUrl url_;
  HostAddress address_;
  NetTimes times_;
  std::string last_error_, said_;
  std::chrono::steady_clock::time_point failed_until_{};
};

// The device servers that COM<N> URL entries name, one per URL and kept, so
// that a server's failure is remembered across opens. A problem (the entry's
// own, or the server's) is said on standard error once: a scan opens each
// number 14 times.
class UrlServers {
 public:
  // problem: why the entry itself was refused; empty when it was taken.
  std::unique_ptr<SerialPort> Open(const std::string& url, std::string problem,
                                   const std::string& settings);

 private:
  std::map<std::string, std::unique_ptr<NetDevicePorts>> servers_;
  std::string said_;
};

}  // namespace tolvex
