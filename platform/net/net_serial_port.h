#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/device_url.h"
#include "platform/net/net_socket.h"
#include "platform/serial_port.h"

namespace tolvex {

// Time limits of the network link.
struct NetTimes {
  int connect_ms = 3000;    // to connect
  int negotiate_ms = 3000;  // for the server to take RFC 2217
  int handshake_ms = 3000;  // for a TLS handshake and its checks
  int write_ms = 1000;      // for the connection to take a write
  // The line settings' answers are waited for this many option round trips,
  // and at least settings_min_ms: a server that never answers them costs
  // that once per run, not the whole negotiation time per open.
  int settings_round_trips = 4;
  int settings_min_ms = 200;
  // A refused connect is tried once more after this long when connections
  // are not kept (the window): a server that allows one client frees it a
  // moment after the last one has gone.
  int refused_retry_ms = 500;
};

// What a device server has shown of itself, kept for the run across its
// connections, so that a server that does not answer is waited for once.
struct ServerHabits {
  bool settings_unanswered = false;  // a SET went unanswered: later ones are not waited for
  bool purge_answered = false;       // it has answered a purge: its answer fences stale bytes
  bool purge_unanswered = false;     // a purge went unanswered before any was answered
};

// Where the link says what a user may want to know but is no failure (the
// line settings going unconfirmed); default: standard error.
using NetNote = std::function<void(const std::string& text)>;

// A device server as a serial port, over a connected stream. For rfc2217
// it negotiates the COM port option and binary data, and sets the mode
// text's line settings on the server, checking each answer against what was
// asked (a mode text it cannot read asks for the present baud rate instead,
// so that the round trip is still measured). For tcp the mode text is not
// used: the server's settings are fixed. connect_ms is how long the
// connection took, the round trip of a raw port. nullptr with the reason in
// error when the server does not take RFC 2217 or took other settings.
std::unique_ptr<SerialPort> OpenNetPortOver(std::unique_ptr<ByteStream> stream,
                                            const DeviceUrl& url, const std::string& name,
                                            const std::string& settings, uint32_t connect_ms,
                                            const NetTimes& times, std::string& error,
                                            std::shared_ptr<ServerHabits> habits = nullptr,
                                            NetNote note = nullptr);

// The text a raw port's user is told when an operation needs other line
// settings than the server's.
extern const char* const kFixedSettingsText;

class NetConnection;

// One device server under any COM number: a --device URL, or a COM<N> entry
// that names one. With connections kept (one run of a command, one fleet
// worker) the first Open connects and negotiates, and later opens set their
// line settings over the same connection, which is what RFC 2217 is for;
// otherwise (the window, which lets go of its port after each operation)
// every Open connects anew, and a refused connect is tried once more. After
// a failure to connect, opens fail at once with the same reason for a few
// seconds, so that a search over 14 line settings does not wait 14 times
// for a server that is not there.
class NetDevicePorts : public SerialPorts {
 public:
  // Parses the URL and resolves its host; nullptr with the reason when the
  // URL does not parse or the host does not resolve.
  static std::unique_ptr<NetDevicePorts> Create(const std::string& url_text, std::string& error,
                                                NetTimes times = {}, bool keep_connection = true);
  ~NetDevicePorts() override;

  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;
  // Closes a kept connection that no open port uses.
  void CloseIdle();

  const DeviceUrl& Url() const { return url_; }
  bool SettingsFixed() const { return url_.scheme == DeviceUrl::Scheme::RawTcp; }
  // Why the last open failed; empty after a good one.
  const std::string& LastError() const { return last_error_; }
  // How many connections this server was opened with.
  int Connections() const { return connections_; }
  // Called with the reason of each failed open that differs from the last
  // one said (default: standard error, as an unopenable port's reason).
  void (*say)(const std::string& reason) = nullptr;

 private:
  struct Idle;
  NetDevicePorts(DeviceUrl url, HostAddress address, NetTimes times, bool keep);
  void Failed(std::string reason, bool remember);
  std::unique_ptr<ByteStream> Connect(uint32_t& took_ms, std::string& error);

  DeviceUrl url_;
  HostAddress address_;
  NetTimes times_;
  bool keep_;
  std::shared_ptr<ServerHabits> habits_ = std::make_shared<ServerHabits>();
  std::shared_ptr<Idle> idle_;
  int connections_ = 0;
  std::string last_error_, said_;
  std::chrono::steady_clock::time_point failed_until_{};
};

// The device servers that COM<N> URL entries name, one per URL and kept, so
// that a server's failure (or its host's failed lookup) is remembered
// across opens. A problem (the entry's own, or the server's) is said on
// standard error once: a scan opens each number 14 times.
class UrlServers {
 public:
  // How a server is made from its URL (parsed, its host looked up);
  // nullptr with why in error. NetDevicePorts::Create unless a test says.
  using Make =
      std::function<std::unique_ptr<NetDevicePorts>(const std::string& url, std::string& error)>;
  explicit UrlServers(bool keep_connections = false, Make make = nullptr)
      : keep_(keep_connections), make_(std::move(make)) {}
  // problem: why the entry itself was refused; empty when it was taken.
  std::unique_ptr<SerialPort> Open(const std::string& url, std::string problem,
                                   const std::string& settings);
  void CloseIdle();

 private:
  struct Unresolved {
    std::string why;
    std::chrono::steady_clock::time_point until;
  };
  bool keep_;
  Make make_;
  std::map<std::string, std::unique_ptr<NetDevicePorts>> servers_;
  std::map<std::string, Unresolved> unresolved_;
  std::string said_;
};

}  // namespace tolvex
