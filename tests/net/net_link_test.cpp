// The network link without a network: URLs, the Telnet talk of RFC 2217
// against a scripted server stream, and the reply limit's allowance in
// virtual time.
#include <gtest/gtest.h>

#include <deque>

#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/net/device_url.h"
#include "platform/net/net_serial_port.h"
#include "platform/net/telnet_codes.h"

namespace tolvex {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

// ----- URLs -----------------------------------------------------------------

struct GoodUrl {
  const char* text;
  DeviceUrl::Scheme scheme;
  const char* host;
  uint16_t port;
  uint32_t reply_ms;  // 0: not given
};
class GoodUrlTest : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(GoodUrlTest, Parses) {
  const GoodUrl& c = GetParam();
  std::string error;
  const auto url = ParseDeviceUrl(c.text, error);
  ASSERT_TRUE(url) << error;
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->reply_ms.value_or(0), c.reply_ms);
  EXPECT_EQ(url->ToText(), std::string(c.text).substr(0, url->ToText().size()));
}
INSTANTIATE_TEST_SUITE_P(
    Urls, GoodUrlTest,
    ::testing::Values(GoodUrl{"rfc2217://door1.example:4001", DeviceUrl::Scheme::Rfc2217,
                              "door1.example", 4001, 0},
                      GoodUrl{"tcp://10.0.0.7:1", DeviceUrl::Scheme::RawTcp, "10.0.0.7", 1, 0},
                      GoodUrl{"rfc2217://[::1]:65535?reply-ms=600", DeviceUrl::Scheme::Rfc2217,
                              "::1", 65535, 600},
                      GoodUrl{"tcp://host_2:7000/", DeviceUrl::Scheme::RawTcp, "host_2", 7000, 0}));

struct BadUrl {
  const char* text;
  const char* why;
};
class BadUrlTest : public ::testing::TestWithParam<BadUrl> {};

TEST_P(BadUrlTest, SaysWhy) {
  std::string error;
  EXPECT_FALSE(ParseDeviceUrl(GetParam().text, error));
  EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}
INSTANTIATE_TEST_SUITE_P(
    Urls, BadUrlTest,
    ::testing::Values(BadUrl{"ftp://host:21", "unknown scheme \"ftp\""},
                      BadUrl{"RFC2217://host:1", "unknown scheme"},
                      BadUrl{"rfc2217://host", "the port is missing"},
                      BadUrl{"rfc2217://:4001", "the host is missing"},
                      BadUrl{"tcp://host:0", "port 0 is out of range 1..65535"},
                      BadUrl{"tcp://host:65536", "out of range"},
                      BadUrl{"tcp://host:40x1", "is not a port number"},
                      BadUrl{"tcp://ho$t:1", "is not a host name"},
                      BadUrl{"tcp://user@host:1", "is not a host name"},
                      BadUrl{"rfc2217://[::1:4001", "lacks its ']'"},
                      BadUrl{"rfc2217://h:1?reply-ms=100", "reply-ms takes 200..60000"},
                      BadUrl{"rfc2217://h:1?reply-ms=99999999", "reply-ms takes"},
                      BadUrl{"rfc2217://h:1?speed=9600", "unknown option"},
                      // The TLS options belong to the TLS schemes only.
                      BadUrl{"rfc2217://h:1?ca=/etc/ca.pem", "unknown option \"ca=/etc/ca.pem\""},
                      BadUrl{"tcps://h:1?pin=sha256//short", "pin takes sha256//BASE64"},
                      BadUrl{"tcps://h:1?pin=md5//qOQq6XRtaXZfNlzLBOI30NjJ6P+Iggo/GpfUHjobfa8=",
                             "pin takes"},
                      BadUrl{"tcps://h:1?key=k.pem", "key= is given without cert="},
                      BadUrl{"tcps://h:1?ca=", "the option ca has no usable value"},
                      BadUrl{"tcps://h:1?ca=a%00b", "no usable value"}));

// The TLS schemes and their options: values percent-decoded, a Windows
// path (backslashes, a drive's colon, a lone '%') taken as written.
struct TlsUrl {
  std::string text;
  DeviceUrl::Scheme scheme;
  TlsOptions options;
  uint32_t reply_ms;
};
class TlsUrlTest : public ::testing::TestWithParam<TlsUrl> {};

TEST_P(TlsUrlTest, Parses) {
  const TlsUrl& c = GetParam();
  std::string error;
  const auto url = ParseDeviceUrl(c.text, error);
  ASSERT_TRUE(url) << error;
  EXPECT_TRUE(url->tls);
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->tls_options, c.options);
  EXPECT_EQ(url->reply_ms.value_or(0), c.reply_ms);
}
const std::string kPinA = "sha256//qOQq6XRtaXZfNlzLBOI30NjJ6P+Iggo/GpfUHjobfa8=";
const std::string kPinB = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
INSTANTIATE_TEST_SUITE_P(
    Urls, TlsUrlTest,
    ::testing::Values(
        TlsUrl{"rfc2217s://door1:4001", DeviceUrl::Scheme::Rfc2217, {}, 0},
        TlsUrl{"tcps://[::1]:7000?ca=/etc/site%20ca.pem&reply-ms=600",
               DeviceUrl::Scheme::RawTcp,
               {"/etc/site ca.pem", {}, "", ""},
               600},
        TlsUrl{"rfc2217s://door1:4001?pin=" + kPinA + "%3B" + kPinB,
               DeviceUrl::Scheme::Rfc2217,
               {"", {kPinA, kPinB}, "", ""},
               0},
        TlsUrl{"rfc2217s://door1:4001?cert=C:\\Certs\\me.pem&key=C:\\Certs\\100%.key&ca=D:\\ca.pem",
               DeviceUrl::Scheme::Rfc2217,
               {"D:\\ca.pem", {}, "C:\\Certs\\me.pem", "C:\\Certs\\100%.key"},
               0}));

// ----- Telnet talk against a scripted server ---------------------------------

// A server stream that answers as a device server would: agrees to the COM
// port option (or refuses it), takes binary data, answers each COM port
// command with its value, and keeps the data and commands it received.
class ScriptedServer : public ByteStream {
 public:
  bool refuse_com_port = false;
  bool silent = false;       // no Telnet at all
  bool ask_unknown = false;  // also asks for an option nobody agreed to (ECHO)
  bool gone = false;
  Bytes data;                   // data bytes the client sent, unescaped
  std::vector<Bytes> commands;  // COM port subnegotiations: command, value...
  std::vector<Bytes> verbs;     // option talk from the client: verb, option
  std::deque<uint8_t> to_client;

  int Receive(uint8_t* buffer, size_t capacity, int) override {
    if (gone) return -1;
    size_t n = 0;
    // A few bytes at a time: the client must put split sequences together.
    while (n < capacity && n < 3 && !to_client.empty()) {
      buffer[n++] = to_client.front();
      to_client.pop_front();
    }
    return int(n);
  }
  bool Send(const uint8_t* bytes, size_t count, int) override {
    if (gone) return false;
    for (size_t i = 0; i < count; ++i) Take(bytes[i]);
    return true;
  }
  void Queue(const Bytes& bytes) { to_client.insert(to_client.end(), bytes.begin(), bytes.end()); }

 private:
  void Take(uint8_t b) {
    if (state_ == 0) {
      if (b == kIac)
        state_ = 1;
      else
        data.push_back(b);
    } else if (state_ == 1) {
      if (b == kIac)
        data.push_back(kIac), state_ = 0;
      else if (b == kSb)
        sub_.clear(), state_ = 3;
      else
        verb_ = b, state_ = 2;
    } else if (state_ == 2) {
      verbs.push_back({verb_, b});
      Answer(verb_, b);
      state_ = 0;
    } else if (state_ == 3) {
      if (b == kIac)
        state_ = 4;
      else
        sub_.push_back(b);
    } else {
      if (b == kSe) {
        commands.emplace_back(sub_.begin() + 1, sub_.end());
        Bytes answer = {kIac, kSb, kComPort, uint8_t(sub_[1] + kServerOffset)};
        for (size_t i = 2; i < sub_.size(); ++i) {
          answer.push_back(sub_[i]);
          if (sub_[i] == kIac) answer.push_back(kIac);
        }
        answer.insert(answer.end(), {kIac, kSe});
        if (!silent) Queue(answer);
        state_ = 0;
      } else {
        sub_.push_back(b);  // IAC IAC inside
        state_ = 3;
      }
    }
  }
  void Answer(uint8_t verb, uint8_t option) {
    if (silent) return;
    if (verb == kWill) {
      const bool yes = !(option == kComPort && refuse_com_port);
      Queue({kIac, uint8_t(yes ? kDo : kDont), option});
      if (ask_unknown && option == kComPort) Queue({kIac, kDo, 1, kIac, kWill, 1});
    } else if (verb == kDo) {
      Queue({kIac, kWill, option});
    }
  }
  int state_ = 0;
  uint8_t verb_ = 0;
  Bytes sub_;
};

class TelnetTest : public ::testing::Test {
 protected:
  std::unique_ptr<SerialPort> Open(const std::string& url_text, const std::string& settings,
                                   uint32_t connect_ms = 0) {
    auto stream = std::make_unique<ScriptedServer>();
    server = stream.get();
    configure(*server);
    std::string why;
    const auto url = ParseDeviceUrl(url_text, why);
    EXPECT_TRUE(url) << why;
    NetTimes times;
    times.negotiate_ms = 100;
    return OpenNetPortOver(std::move(stream), *url, "server:1", settings, connect_ms, times, error);
  }
  std::function<void(ScriptedServer&)> configure = [](ScriptedServer&) {};
  ScriptedServer* server = nullptr;
  std::string error;
};

TEST_F(TelnetTest, OpenNegotiatesAndSetsTheLineSettings) {
  auto port = Open("rfc2217://h:1", "38400,e,7,2");
  ASSERT_TRUE(port) << error;
  const std::vector<Bytes> expected = {{kSetBaudRate, 0x00, 0x00, 0x96, 0x00},
                                       {kSetDataSize, 7},
                                       {kSetParity, 3},
                                       {kSetStopSize, 2}};
  EXPECT_EQ(server->commands, expected);
  const std::vector<Bytes> asked = {{kWill, kComPort}, {kWill, kBinary}, {kDo, kBinary}};
  EXPECT_EQ(server->verbs, asked) << "agreements are not answered again";
}

TEST_F(TelnetTest, AModeTextItCannotReadAsksForThePresentRate) {
  auto port = Open("rfc2217://h:1", "");
  ASSERT_TRUE(port) << error;
  const std::vector<Bytes> expected = {{kSetBaudRate, 0, 0, 0, 0}};
  EXPECT_EQ(server->commands, expected);
}

TEST_F(TelnetTest, UnknownOptionsAreRefusedOnce) {
  configure = [](ScriptedServer& s) { s.ask_unknown = true; };
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  uint8_t b;
  port->ReadByte(b);
  const std::vector<Bytes> tail(server->verbs.end() - 2, server->verbs.end());
  const std::vector<Bytes> refusals = {{kWont, 1}, {kDont, 1}};
  EXPECT_EQ(tail, refusals);
  EXPECT_EQ(server->verbs.size(), 5u);
}

TEST_F(TelnetTest, ARefusalOrSilenceSaysTheServerDidNotTakeRfc2217) {
  configure = [](ScriptedServer& s) { s.refuse_com_port = true; };
  EXPECT_FALSE(Open("rfc2217://h:1", "9600,n,8,1"));
  EXPECT_NE(error.find("server:1 did not take RFC 2217: it refused the COM port option"),
            std::string::npos)
      << error;
  configure = [](ScriptedServer& s) { s.silent = true; };
  EXPECT_FALSE(Open("rfc2217://h:1", "9600,n,8,1"));
  EXPECT_NE(error.find("did not take RFC 2217: no Telnet answer within 100 ms"), std::string::npos)
      << error;
}

TEST_F(TelnetTest, DataIsEscapedBothWaysAndDiscardPurgesTheServer) {
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  const Bytes out = {0x09, 0xFF, 0x0D, 0xFF, 0xFF, 0x00};
  port->Write(out.data(), out.size());
  EXPECT_EQ(server->data, out);

  server->Queue({'s', 't', 'a', 'l', 'e'});
  port->DiscardInput();
  EXPECT_EQ(server->commands.back(), (Bytes{kPurgeData, kPurgeReceive}));

  // Data with doubled 0xFF and a COM port answer in between, in pieces.
  server->Queue({0x0A, kIac, kIac, kIac, kSb, kComPort, 101, 0, 0, 0x25, 0x80, kIac, kSe, 0x0D});
  Bytes in;
  for (int i = 0; i < 20; ++i) {
    uint8_t b = 0;
    if (port->ReadByte(b)) in.push_back(b);
  }
  EXPECT_EQ(in, (Bytes{0x0A, 0xFF, 0x0D}));
}

TEST_F(TelnetTest, TheAllowanceIsTheRoundTripOrTheReplyMsGiven) {
  auto raw = Open("tcp://h:1", "9600,n,8,1", 37);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->ReplyAllowanceMs(), 37u) << "a raw port's round trip is its connect time";
  EXPECT_TRUE(server->verbs.empty()) << "no Telnet on a raw port";
  auto fixed = Open("rfc2217://h:1?reply-ms=600", "9600,n,8,1");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->ReplyAllowanceMs(), 400u);
}

TEST_F(TelnetTest, AServerThatGoesAwayReadsAsNothing) {
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port);
  server->gone = true;
  uint8_t b = 0;
  EXPECT_EQ(port->ReadByte(b), 0);
  port->Write(&b, 1);  // no crash, no hang
  port->DiscardInput();
  EXPECT_EQ(port->ReadByte(b), 0);
}

TEST_F(TelnetTest, AWaitEndsOnDataNotOnTelnetTalkOrAGoneServer) {
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port);
  server->Queue({kIac, kNop});  // talk, no data
  EXPECT_FALSE(port->WaitReadable(5));
  server->Queue({kIac, kNop, 'x'});
  ASSERT_TRUE(port->WaitReadable(5));
  uint8_t b = 0;
  ASSERT_EQ(port->ReadByte(b), 1);
  EXPECT_EQ(b, 'x');
  server->gone = true;
  EXPECT_FALSE(port->WaitReadable(5));
}

// ----- The reply limit in virtual time ---------------------------------------

class VirtualClock : public Clock {
 public:
  uint32_t Now() override { return now; }
  void Sleep(uint32_t ms) override { now += ms; }
  uint32_t now = 0;
};
class NoPump : public MessagePump {
 public:
  void ProcessMessages() override {}
};

// A port whose reply starts reply_at ms after the request, each read a ms.
class LatePort : public SerialPort {
 public:
  LatePort(VirtualClock& clock, uint32_t reply_at, uint32_t allowance)
      : clock_(clock), reply_at_(reply_at), allowance_(allowance) {}
  int ReadByte(uint8_t& byte) override {
    clock_.now += 1;
    if (clock_.now < sent_ + reply_at_ || next_ >= reply_.size()) return 0;
    byte = uint8_t(reply_[next_++]);
    return 1;
  }
  bool WaitReadable(uint32_t ms) override {
    const uint32_t due = sent_ + reply_at_, until = clock_.now + ms;
    const bool comes = next_ < reply_.size() && due <= until;
    if (clock_.now < due || !comes) clock_.now = comes ? due : until;
    return comes;
  }
  void Write(const uint8_t*, size_t) override { sent_ = clock_.now, next_ = 0; }
  void DiscardInput() override {}
  uint32_t ReplyAllowanceMs() const override { return allowance_; }

 private:
  VirtualClock& clock_;
  uint32_t reply_at_, allowance_, sent_ = 0;
  size_t next_ = 0;
  const std::string reply_ = "\nB01,1234ABCD65\r";
};

class OnePort : public SerialPorts {
 public:
  OnePort(VirtualClock& c, uint32_t reply_at, uint32_t allowance)
      : c_(c), reply_at_(reply_at), allowance_(allowance) {}
  std::unique_ptr<SerialPort> Open(int, const std::string&) override {
    return std::make_unique<LatePort>(c_, reply_at_, allowance_);
  }
  VirtualClock& c_;
  uint32_t reply_at_, allowance_;
};

struct LateCase {
  uint32_t reply_at, allowance;
  bool accepted;
};
class ReplyAllowanceTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(ReplyAllowanceTest, TheLimitGrowsByThePortsAllowance) {
  VirtualClock clock;
  NoPump pump;
  OnePort ports(clock, GetParam().reply_at, GetParam().allowance);
  ComLink link(ports, clock);
  FrameExchange exchange(link, clock, pump);
  ASSERT_TRUE(link.OpenComPort(1, "19200,e,8,1"));
  EXPECT_EQ(exchange.SendCommand("I00B"), GetParam().accepted);
}
INSTANTIATE_TEST_SUITE_P(Limits, ReplyAllowanceTest,
                         ::testing::Values(LateCase{150, 0, true}, LateCase{260, 0, false},
                                           LateCase{260, 160, true}, LateCase{420, 160, false}));

}  // namespace
}  // namespace tolvex
