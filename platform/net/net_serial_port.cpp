#include "platform/net/net_serial_port.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/line_settings.h"
#include "platform/net/telnet_session.h"
#include "platform/net/tls_channel.h"

namespace tolvex {
namespace {

using Steady = std::chrono::steady_clock;
using telnet::ComCommand;
using telnet::TelnetSession;

// How long a failed open is remembered (see NetDevicePorts).
constexpr auto kFailureMemory = std::chrono::seconds(5);

uint32_t MsSince(Steady::time_point start) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start).count();
  return uint32_t((us + 999) / 1000);
}

uint8_t ParityCode(char letter) {
  for (const telnet::ParityCode& p : telnet::kParityCodes)
    if (p.letter == letter) return p.code;
  return 0;  // ask, keep the server's
}

class NetSerialPort : public SerialPort {
 public:
  NetSerialPort(std::unique_ptr<ByteStream> stream, bool telnet, const NetTimes& times)
      : stream_(std::move(stream)), telnet_(telnet), times_(times) {}

  int ReadByte(uint8_t& byte) override {
    if (next_ == rx_.size()) {
      const auto start = Steady::now();
      if (Pump(1) < 0) {
        // Gone: a read still takes its millisecond, so that the exchange's
        // time limit, not a busy loop, ends the wait.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1));
        return 0;
      }
      if (next_ == rx_.size()) return 0;
    }
    byte = rx_[next_++];
    if (next_ == rx_.size()) rx_.clear(), next_ = 0;
    return 1;
  }

  bool WaitReadable(uint32_t timeout_ms) override {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
    // Telnet talk without data wakes the socket but leaves nothing to read:
    // wait on for the rest of the time.
    while (next_ == rx_.size()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) return false;
      if (Pump(int(left.count())) < 0) {
        std::this_thread::sleep_until(deadline);
        return false;
      }
    }
    return true;
  }

  void Write(const uint8_t* data, size_t count) override {
    std::vector<uint8_t> out;
    if (telnet_)
      session_.AppendData(data, count, out);
    else
      out.assign(data, data + count);
    Send(out);
  }

  void DiscardInput() override {
    // What has come so far goes; then the server drops what it still holds
    // from the line. Its answer to the purge is not waited for: some servers
    // never send one.
    for (int chunks = 0; chunks < 64 && Pump(0) > 0; ++chunks) rx_.clear();
    rx_.clear();
    next_ = 0;
    if (!telnet_ || gone_) return;
    std::vector<uint8_t> out;
    TelnetSession::AppendComCommand(telnet::kPurgeData, {telnet::kPurgeReceive}, out);
    Send(out);
  }

  uint32_t ReplyAllowanceMs() const override { return allowance_ms_; }

  // The negotiation at open; false with the reason in error.
  bool Negotiate(const std::string& name, const std::string& settings, std::string& error) {
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::milliseconds(times_.negotiate_ms);
    Send(session_.Opening());
    while (session_.ComPort() == TelnetSession::Agreement::Pending && !gone_ &&
           Steady::now() < deadline)
      Pump(10);
    if (session_.ComPort() != TelnetSession::Agreement::Agreed) {
      error = name + " did not take RFC 2217: " +
              (gone_ ? std::string("it closed the connection")
               : session_.ComPort() == TelnetSession::Agreement::Refused
                   ? std::string("it refused the COM port option")
                   : "no Telnet answer within " + std::to_string(times_.negotiate_ms) + " ms");
      return false;
    }
    const uint32_t agreement_ms = MsSince(start);

    // The line settings, each answered by the server; a mode text that
    // cannot be read asks for the present rate only.
    std::vector<uint8_t> out;
    std::vector<ComCommand> asked;
    const auto command = [&](ComCommand c, std::vector<uint8_t> value) {
      TelnetSession::AppendComCommand(c, value, out);
      asked.push_back(c);
    };
    if (const auto s = ParseLineSettings(settings)) {
      command(telnet::kSetBaudRate, {uint8_t(s->baud >> 24), uint8_t(s->baud >> 16),
                                     uint8_t(s->baud >> 8), uint8_t(s->baud)});
      command(telnet::kSetDataSize, {uint8_t(s->data_bits)});
      command(telnet::kSetParity, {ParityCode(s->parity)});
      command(telnet::kSetStopSize, {uint8_t(s->stop_bits)});
    } else {
      command(telnet::kSetBaudRate, {0, 0, 0, 0});
    }
    const auto sent = Steady::now();
    Send(out);
    uint32_t round_trip_ms = 0;
    const auto answered = [&](ComCommand c) { return session_.Answers(c) > 0; };
    for (;;) {
      if (!round_trip_ms && answered(telnet::kSetBaudRate)) round_trip_ms = MsSince(sent);
      bool all = true;
      for (ComCommand c : asked) all = all && answered(c);
      if (all || gone_ || Steady::now() >= deadline) break;
      Pump(10);
    }
    if (gone_) {
      error = name + " closed the connection while the line settings were set";
      return false;
    }
    // A server that never answers the settings gets the agreement's time.
    allowance_ms_ = std::max(agreement_ms, round_trip_ms);
    return true;
  }

  void SetAllowance(uint32_t ms) { allowance_ms_ = ms; }
  bool Gone() const { return gone_; }

 private:
  // Takes what the server has sent within timeout_ms: the count of bytes
  // received (data and Telnet talk), 0 when none came, -1 when the
  // connection has gone.
  int Pump(int timeout_ms) {
    if (gone_) return -1;
    uint8_t buf[4096];
    const int n = stream_->Receive(buf, sizeof buf, timeout_ms);
    if (n < 0) gone_ = true;
    if (n <= 0) return n;
    if (!telnet_) {
      rx_.insert(rx_.end(), buf, buf + n);
      return n;
    }
    std::vector<uint8_t> reply;
    session_.Receive(buf, size_t(n), rx_, reply);
    if (!reply.empty()) Send(reply);
    return n;
  }

  void Send(const std::vector<uint8_t>& bytes) {
    if (gone_ || bytes.empty()) return;
    if (!stream_->Send(bytes.data(), bytes.size(), times_.write_ms)) gone_ = true;
  }

  std::unique_ptr<ByteStream> stream_;
  bool telnet_;
  NetTimes times_;
  TelnetSession session_;
  std::vector<uint8_t> rx_;
  size_t next_ = 0;
  bool gone_ = false;
  uint32_t allowance_ms_ = 0;
};

void SayOnStderr(const std::string& reason) {
  std::fprintf(stderr, "tolvex: %s\n", reason.c_str());
}

}  // namespace

const char* const kFixedSettingsText = "the settings of a raw TCP port are fixed by its server";

std::unique_ptr<SerialPort> OpenNetPortOver(std::unique_ptr<ByteStream> stream,
                                            const DeviceUrl& url, const std::string& name,
                                            const std::string& settings, uint32_t connect_ms,
                                            const NetTimes& times, std::string& error) {
  const bool telnet = url.scheme == DeviceUrl::Scheme::Rfc2217;
  auto port = std::make_unique<NetSerialPort>(std::move(stream), telnet, times);
  if (telnet && !port->Negotiate(name, settings, error)) return nullptr;
  if (!telnet) port->SetAllowance(connect_ms);
  if (url.reply_ms) port->SetAllowance(*url.reply_ms - kMinReplyMs);
  return port;
}

std::unique_ptr<NetDevicePorts> NetDevicePorts::Create(const std::string& url_text,
                                                       std::string& error, NetTimes times) {
  auto url = ParseDeviceUrl(url_text, error);
  if (!url) return nullptr;
  HostAddress address;
  if (!ResolveHost(url->host, url->port, address, error)) return nullptr;
  return std::unique_ptr<NetDevicePorts>(new NetDevicePorts(*url, std::move(address), times));
}

void NetDevicePorts::Failed(std::string reason) {
  last_error_ = std::move(reason);
  failed_until_ = Steady::now() + kFailureMemory;
  if (last_error_ == said_) return;
  said_ = last_error_;
  (say ? say : SayOnStderr)(last_error_);
}

std::unique_ptr<SerialPort> NetDevicePorts::Open(int, const std::string& settings) {
  if (!last_error_.empty() && Steady::now() < failed_until_) return nullptr;
  const auto start = Steady::now();
  std::string error;
  auto stream = ConnectTcp(address_, times_.connect_ms, error);
  if (!stream) return Failed(error), nullptr;
  // A raw port's round trip is the connection's; the handshake's own
  // exchanges would count the server's key work as network time.
  const uint32_t connect_ms = MsSince(start);
  if (url_.tls) {
    stream = StartTls(std::move(stream), {url_.host, address_.name}, url_.tls_options,
                      times_.handshake_ms, error);
    if (!stream) return Failed(error), nullptr;
  }
  auto port =
      OpenNetPortOver(std::move(stream), url_, address_.name, settings, connect_ms, times_, error);
  if (!port) return Failed(error), nullptr;
  last_error_.clear();
  said_.clear();
  return port;
}

std::unique_ptr<SerialPort> UrlServers::Open(const std::string& url, std::string problem,
                                             const std::string& settings) {
  if (problem.empty()) {
    auto& server = servers_[url];
    if (!server) server = NetDevicePorts::Create(url, problem);
    if (server) return server->Open(0, settings);
    servers_.erase(url);  // a host that did not resolve may resolve later
  }
  if (problem != said_) {
    said_ = problem;
    std::fprintf(stderr, "tolvex: %s\n", problem.c_str());
  }
  return nullptr;
}

}  // namespace tolvex
