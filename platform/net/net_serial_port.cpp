#include "platform/net/net_serial_port.h"

#include <algorithm>
#include <cstdio>
#include <optional>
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

// How long a failure to connect is remembered (see NetDevicePorts).
constexpr auto kFailureMemory = std::chrono::seconds(5);
// A purge's answer comes one round trip after the purge; this much more is
// allowed for the server's own work and the scheduler.
constexpr uint32_t kPurgeMarginMs = 50;

uint32_t MsSince(Steady::time_point start) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start).count();
  return uint32_t((us + 999) / 1000);
}

int MsUntil(Steady::time_point deadline) {
  return int(std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count());
}

uint8_t ParityCode(char letter) {
  for (const telnet::ParityCode& p : telnet::kParityCodes)
    if (p.letter == letter) return p.code;
  return 0;  // ask, keep the server's
}

// How a line setting's value reads in a message, by command.
std::string ValueText(ComCommand command, const std::vector<uint8_t>& v) {
  static const char* const kParityNames[] = {"?",           "no parity",   "odd parity",
                                             "even parity", "mark parity", "space parity"};
  switch (command) {
    case telnet::kSetBaudRate:
      if (v.size() != 4) break;
      return std::to_string(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 |
                            v[3]);
    case telnet::kSetDataSize:
      if (v.size() != 1) break;
      return std::to_string(v[0]) + " data bits";
    case telnet::kSetParity:
      if (v.size() != 1 || v[0] == 0 || v[0] > 5) break;
      return kParityNames[v[0]];
    case telnet::kSetStopSize:
      if (v.size() != 1) break;
      return v[0] == 3 ? "1.5 stop bits" : std::to_string(v[0]) + " stop bits";
    default:
      break;
  }
  std::string hex = "value";
  for (uint8_t b : v) {
    char pair[4];
    std::snprintf(pair, sizeof pair, " %02X", b);
    hex += pair;
  }
  return hex;
}

void SayOnStderr(const std::string& text) {
  std::fprintf(stderr, "tolvex: %s\n", text.c_str());
}

}  // namespace

// One connection to a device server: the stream, its Telnet state and the
// data received and not yet read. Open ports read and write through it.
class NetConnection {
 public:
  NetConnection(std::unique_ptr<ByteStream> stream, const DeviceUrl& url, std::string name,
                const NetTimes& times, std::shared_ptr<ServerHabits> habits, NetNote note)
      : stream_(std::move(stream)),
        telnet_(url.scheme == DeviceUrl::Scheme::Rfc2217),
        name_(std::move(name)),
        times_(times),
        habits_(habits ? std::move(habits) : std::make_shared<ServerHabits>()),
        note_(note ? std::move(note) : NetNote(SayOnStderr)),
        gap_ms_(url.gap_ms.value_or(kNetFrameGapMs)) {
    if (url.reply_ms) fixed_allowance_ms_ = *url.reply_ms - kMinReplyMs;
  }

  int ReadByte(uint8_t& byte) {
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

  bool WaitReadable(uint32_t timeout_ms) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
    // Telnet talk without data wakes the socket but leaves nothing to read:
    // wait on for the rest of the time.
    while (next_ == rx_.size()) {
      const int left = MsUntil(deadline);
      if (left <= 0) return false;
      if (Pump(left) < 0) {
        std::this_thread::sleep_until(deadline);
        return false;
      }
    }
    return true;
  }

  void Write(const uint8_t* data, size_t count) {
    std::vector<uint8_t> out;
    if (telnet_)
      session_.AppendData(data, count, out);
    else
      out.assign(data, data + count);
    Send(out);
  }

  // What has come so far goes; then the server drops what it still holds
  // from the line. Bytes it sent before it took the purge are still on
  // their way: its answer to the purge marks where they end, so everything
  // before the answer goes too. A server that has never answered a purge
  // is not waited for.
  void DiscardInput() {
    for (int chunks = 0; chunks < 64 && Pump(0) > 0; ++chunks) rx_.clear();
    rx_.clear();
    next_ = 0;
    if (!telnet_ || gone_) return;
    std::vector<uint8_t> out;
    TelnetSession::AppendComCommand(telnet::kPurgeData, {telnet::kPurgeReceive}, out);
    Send(out);
    ++purges_sent_;
    if (habits_->purge_unanswered && !habits_->purge_answered) return;
    const auto deadline = Steady::now() + std::chrono::milliseconds(allowance_ms_ + kPurgeMarginMs);
    const auto fenced = [&] { return session_.Answers(telnet::kPurgeData) >= purges_sent_; };
    while (!fenced() && !gone_) {
      rx_.clear();
      const int left = MsUntil(deadline);
      if (left <= 0 || Pump(left) < 0) break;
    }
    if (!fenced()) {
      rx_.clear();
      if (!habits_->purge_answered) habits_->purge_unanswered = true;
      return;
    }
    habits_->purge_answered = true;
    // Data after the answer, taken in the same read, is the new reply's.
    const size_t mark = std::min(session_.DataMarkOfLastAnswer(telnet::kPurgeData), rx_.size());
    rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(mark));
  }

  uint32_t AllowanceMs() const { return fixed_allowance_ms_.value_or(allowance_ms_); }
  uint32_t GapMs() const { return gap_ms_; }
  void SetAllowance(uint32_t ms) { allowance_ms_ = ms; }
  bool Gone() const { return gone_; }

  // Before a port is lent again: data left from the last one goes.
  void Reset() { rx_.clear(), next_ = 0; }

  // The option agreement when the connection is made; false with the reason.
  bool Negotiate(std::string& error) {
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::milliseconds(times_.negotiate_ms);
    Send(session_.Opening());
    while (session_.ComPort() == TelnetSession::Agreement::Pending && !gone_ &&
           Steady::now() < deadline)
      Pump(10);
    if (session_.ComPort() != TelnetSession::Agreement::Agreed) {
      error = name_ + " did not take RFC 2217: " +
              (gone_ ? std::string("it closed the connection")
               : session_.ComPort() == TelnetSession::Agreement::Refused
                   ? std::string("it refused the COM port option")
                   : "no Telnet answer within " + std::to_string(times_.negotiate_ms) + " ms");
      return false;
    }
    agreement_ms_ = MsSince(start);
    allowance_ms_ = agreement_ms_;
    return true;
  }

  // Sets the mode text's line settings on the server and checks each
  // answer against the request: RFC 2217's answer carries the value the
  // server uses. A server that answers none within a few round trips is
  // taken as one that does not answer them: the settings go on
  // unconfirmed, and it is not waited for again. false with the reason
  // when the server took another value or the connection went.
  bool ApplySettings(const std::string& settings, std::string& error) {
    struct Asked {
      ComCommand command;
      std::vector<uint8_t> value;
      unsigned answers_before;
      bool check;  // a request for the present value is not checked
    };
    std::vector<Asked> asked;
    std::vector<uint8_t> out;
    const auto command = [&](ComCommand c, std::vector<uint8_t> value, bool check = true) {
      TelnetSession::AppendComCommand(c, value, out);
      asked.push_back({c, std::move(value), session_.Answers(c), check});
    };
    if (const auto s = ParseLineSettings(settings)) {
      command(telnet::kSetBaudRate, {uint8_t(s->baud >> 24), uint8_t(s->baud >> 16),
                                     uint8_t(s->baud >> 8), uint8_t(s->baud)});
      command(telnet::kSetDataSize, {uint8_t(s->data_bits)});
      command(telnet::kSetParity, {ParityCode(s->parity)});
      command(telnet::kSetStopSize, {uint8_t(s->stop_bits)});
    } else {
      command(telnet::kSetBaudRate, {0, 0, 0, 0}, false);
    }
    // Neither hardware nor software flow control, as on a local port: the
    // reader has no handshake lines, and XON/XOFF bytes occur in templates.
    // Servers need not answer it, so its answer is not waited for.
    TelnetSession::AppendComCommand(telnet::kSetControl, {telnet::kNoFlowControl}, out);
    const auto sent = Steady::now();
    Send(out);

    const auto answered = [&](const Asked& a) {
      return session_.Answers(a.command) > a.answers_before;
    };
    const int wait_ms =
        habits_->settings_unanswered
            ? 0
            : std::min(times_.negotiate_ms,
                       std::max(times_.settings_min_ms,
                                times_.settings_round_trips * int(std::max(agreement_ms_, 1u))));
    const auto deadline = sent + std::chrono::milliseconds(wait_ms);
    uint32_t round_trip_ms = 0;
    for (;;) {
      if (!round_trip_ms && answered(asked[0])) round_trip_ms = MsSince(sent);
      if (std::all_of(asked.begin(), asked.end(), answered) || gone_) break;
      const int left = MsUntil(deadline);
      if (left <= 0) break;
      Pump(std::min(left, 10));
    }
    if (gone_) {
      error = name_ + " closed the connection while the line settings were set";
      return false;
    }
    if (std::none_of(asked.begin(), asked.end(), answered)) {
      if (!habits_->settings_unanswered) {
        habits_->settings_unanswered = true;
        note_(name_ + " does not answer line settings; they go unconfirmed");
      }
      return true;
    }
    for (const Asked& a : asked) {
      if (!a.check || !answered(a)) continue;
      const auto& took = session_.LastAnswer(a.command);
      if (took != a.value) {
        error = "the device server took " + ValueText(a.command, took) + ", not " +
                ValueText(a.command, a.value);
        return false;
      }
    }
    allowance_ms_ = std::max(allowance_ms_, round_trip_ms);
    return true;
  }

  bool Telnet() const { return telnet_; }

  // The line settings for a port about to be lent: set over RFC 2217; a
  // raw port has its server's.
  bool Setup(const std::string& settings, std::string& error) {
    Reset();
    return !telnet_ || ApplySettings(settings, error);
  }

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
  std::string name_;
  NetTimes times_;
  std::shared_ptr<ServerHabits> habits_;
  NetNote note_;
  uint32_t gap_ms_;
  TelnetSession session_;
  std::vector<uint8_t> rx_;
  size_t next_ = 0;
  bool gone_ = false;
  uint32_t agreement_ms_ = 0, allowance_ms_ = 0;
  std::optional<uint32_t> fixed_allowance_ms_;
  unsigned purges_sent_ = 0;
};

namespace {

// An open port over a connection; when it closes, the connection goes back
// to whoever lent it (or closes with it).
class NetSerialPort : public SerialPort {
 public:
  using Return = std::function<void(std::unique_ptr<NetConnection>)>;
  NetSerialPort(std::unique_ptr<NetConnection> connection, Return give_back = nullptr)
      : c_(std::move(connection)), give_back_(std::move(give_back)) {}
  ~NetSerialPort() override {
    if (give_back_) give_back_(std::move(c_));
  }

  int ReadByte(uint8_t& byte) override { return c_->ReadByte(byte); }
  bool WaitReadable(uint32_t timeout_ms) override { return c_->WaitReadable(timeout_ms); }
  void Write(const uint8_t* data, size_t count) override { c_->Write(data, count); }
  void DiscardInput() override { c_->DiscardInput(); }
  uint32_t ReplyAllowanceMs() const override { return c_->AllowanceMs(); }
  uint32_t FrameGapMs() const override { return c_->GapMs(); }
  bool SettingsFixed() const override { return !c_->Telnet(); }

 private:
  std::unique_ptr<NetConnection> c_;
  Return give_back_;
};

// A new connection, negotiated and with the settings set; nullptr with the
// reason.
std::unique_ptr<NetConnection> StartConnection(std::unique_ptr<ByteStream> stream,
                                               const DeviceUrl& url, const std::string& name,
                                               const std::string& settings, uint32_t connect_ms,
                                               const NetTimes& times, std::string& error,
                                               std::shared_ptr<ServerHabits> habits, NetNote note) {
  auto c = std::make_unique<NetConnection>(std::move(stream), url, name, times, std::move(habits),
                                           std::move(note));
  if (c->Telnet() && !c->Negotiate(error)) return nullptr;
  if (!c->Telnet()) c->SetAllowance(connect_ms);
  if (!c->Setup(settings, error)) return nullptr;
  return c;
}

}  // namespace

const char* const kFixedSettingsText = "the settings of a raw TCP port are fixed by its server";

std::unique_ptr<SerialPort> OpenNetPortOver(std::unique_ptr<ByteStream> stream,
                                            const DeviceUrl& url, const std::string& name,
                                            const std::string& settings, uint32_t connect_ms,
                                            const NetTimes& times, std::string& error,
                                            std::shared_ptr<ServerHabits> habits, NetNote note) {
  auto c = StartConnection(std::move(stream), url, name, settings, connect_ms, times, error,
                           std::move(habits), std::move(note));
  if (!c) return nullptr;
  return std::make_unique<NetSerialPort>(std::move(c));
}

// The kept connection while no port uses it; shared with the ports lent, so
// that a port closed after its NetDevicePorts has gone closes its
// connection instead.
struct NetDevicePorts::Idle {
  std::mutex mutex;
  std::unique_ptr<NetConnection> connection;
};

NetDevicePorts::NetDevicePorts(DeviceUrl url, HostAddress address, NetTimes times, bool keep)
    : url_(std::move(url)), address_(std::move(address)), times_(times), keep_(keep) {
  if (keep_) idle_ = std::make_shared<Idle>();
}

NetDevicePorts::~NetDevicePorts() = default;

std::unique_ptr<NetDevicePorts> NetDevicePorts::Create(const std::string& url_text,
                                                       std::string& error, NetTimes times,
                                                       bool keep_connection) {
  auto url = ParseDeviceUrl(url_text, error);
  if (!url) return nullptr;
  HostAddress address;
  if (!ResolveHost(url->host, url->port, address, times.connect_ms, error)) return nullptr;
  return std::unique_ptr<NetDevicePorts>(
      new NetDevicePorts(*url, std::move(address), times, keep_connection));
}

void NetDevicePorts::CloseIdle() {
  if (!idle_) return;
  std::unique_ptr<NetConnection> closing;
  std::lock_guard<std::mutex> lock(idle_->mutex);
  closing = std::move(idle_->connection);
}

void NetDevicePorts::Failed(std::string reason, bool remember) {
  last_error_ = std::move(reason);
  if (remember) failed_until_ = Steady::now() + kFailureMemory;
  if (last_error_ == said_) return;
  said_ = last_error_;
  (say ? say : SayOnStderr)(last_error_);
}

std::unique_ptr<ByteStream> NetDevicePorts::Connect(uint32_t& took_ms, std::string& error) {
  const auto start = Steady::now();
  auto stream = ConnectTcp(address_, times_.connect_ms, error);
  took_ms = MsSince(start);
  if (!stream && !keep_ && error.find(kRefusedText) != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(times_.refused_retry_ms));
    const auto again = Steady::now();
    stream = ConnectTcp(address_, times_.connect_ms, error);
    took_ms = MsSince(again);
  }
  // took_ms stays the connection's own: a raw port's round trip, which the
  // handshake's key work would overstate. A refused handshake fails the
  // open as a refused connection does.
  if (stream && url_.tls)
    stream = StartTls(std::move(stream), {url_.host, address_.name}, url_.tls_options,
                      times_.handshake_ms, error);
  return stream;
}

std::unique_ptr<SerialPort> NetDevicePorts::Open(int, const std::string& settings) {
  if (!last_error_.empty() && Steady::now() < failed_until_) return nullptr;
  std::string error;
  std::unique_ptr<NetConnection> connection;
  if (idle_) {
    std::lock_guard<std::mutex> lock(idle_->mutex);
    connection = std::move(idle_->connection);
  }
  if (connection && !connection->Gone()) {
    if (!connection->Setup(settings, error)) {
      // Other settings than asked are this open's failure, not the
      // server's: the connection stays for the next settings.
      const bool gone = connection->Gone();
      if (!gone) {
        std::lock_guard<std::mutex> lock(idle_->mutex);
        idle_->connection = std::move(connection);
      }
      return Failed(error, gone), nullptr;
    }
  } else {
    uint32_t took_ms = 0;
    auto stream = Connect(took_ms, error);
    if (!stream) return Failed(error, true), nullptr;
    ++connections_;
    auto fresh = std::make_unique<NetConnection>(
        std::move(stream), url_, address_.name, times_, habits_,
        say ? NetNote([say = say](const std::string& t) { say(t); }) : nullptr);
    if (fresh->Telnet() && !fresh->Negotiate(error)) return Failed(error, true), nullptr;
    if (!fresh->Telnet()) fresh->SetAllowance(took_ms);
    if (!fresh->Setup(settings, error)) {
      const bool gone = fresh->Gone();
      if (!gone && idle_) {
        std::lock_guard<std::mutex> lock(idle_->mutex);
        idle_->connection = std::move(fresh);
      }
      return Failed(error, gone), nullptr;
    }
    connection = std::move(fresh);
  }
  last_error_.clear();
  said_.clear();
  if (!idle_) return std::make_unique<NetSerialPort>(std::move(connection));
  return std::make_unique<NetSerialPort>(
      std::move(connection), [idle = std::weak_ptr<Idle>(idle_)](std::unique_ptr<NetConnection> c) {
        const auto kept = idle.lock();
        if (!kept || !c || c->Gone()) return;
        std::lock_guard<std::mutex> lock(kept->mutex);
        kept->connection = std::move(c);
      });
}

void UrlServers::CloseIdle() {
  for (auto& [url, server] : servers_) server->CloseIdle();
}

std::unique_ptr<SerialPort> UrlServers::Open(const std::string& url, std::string problem,
                                             const std::string& settings) {
  if (problem.empty()) {
    // A host that did not resolve is not looked up again for a while, as a
    // server that cannot be reached is not tried again: a scan opens each
    // number 14 times.
    if (const auto u = unresolved_.find(url); u != unresolved_.end()) {
      if (Steady::now() < u->second.until) return nullptr;
      unresolved_.erase(u);
    }
    auto& server = servers_[url];
    if (!server)
      server =
          make_ ? make_(url, problem) : NetDevicePorts::Create(url, problem, NetTimes{}, keep_);
    if (server) return server->Open(0, settings);
    servers_.erase(url);
    unresolved_[url] = {problem, Steady::now() + kFailureMemory};
  }
  if (problem != said_) {
    said_ = problem;
    std::fprintf(stderr, "tolvex: %s\n", problem.c_str());
  }
  return nullptr;
}

}  // namespace tolvex
