// The network link without a network: URLs, the Telnet talk of RFC 2217
// against a scripted server stream, and the reply limit's allowance in
// virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/net/device_url.h"
#include "platform/net/net_serial_port.h"
#include "platform/net/telnet_codes.h"
#include "platform/net/telnet_session.h"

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
  uint32_t gap_ms = 0;
  const char* written = nullptr;  // how ToText writes it back, when not as given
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
  EXPECT_EQ(url->gap_ms.value_or(0), c.gap_ms);
  const std::string written = c.written ? c.written : c.text;
  EXPECT_EQ(url->ToText(), written.substr(0, url->ToText().size()));
  const auto again = ParseDeviceUrl(url->ToText(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->ToText(), url->ToText());
}
INSTANTIATE_TEST_SUITE_P(
    Urls, GoodUrlTest,
    ::testing::Values(GoodUrl{"rfc2217://door1.example:4001", DeviceUrl::Scheme::Rfc2217,
                              "door1.example", 4001, 0},
                      GoodUrl{"tcp://10.0.0.7:1", DeviceUrl::Scheme::RawTcp, "10.0.0.7", 1, 0},
                      GoodUrl{"rfc2217://[::1]:65535?reply-ms=600", DeviceUrl::Scheme::Rfc2217,
                              "::1", 65535, 600},
                      GoodUrl{"tcp://host_2:7000/", DeviceUrl::Scheme::RawTcp, "host_2", 7000, 0},
                      GoodUrl{"RFC2217://Door1:4001", DeviceUrl::Scheme::Rfc2217, "Door1", 4001, 0,
                              0, "rfc2217://Door1:4001"},
                      GoodUrl{"Tcp://h:2?gap-ms=600&reply-ms=900", DeviceUrl::Scheme::RawTcp, "h",
                              2, 900, 600, "tcp://h:2?reply-ms=900&gap-ms=600"},
                      GoodUrl{"rfc2217://[fe80::1%eth0]:4001?gap-ms=20", DeviceUrl::Scheme::Rfc2217,
                              "fe80::1%eth0", 4001, 0, 20},
                      GoodUrl{"rfc2217://[fe80::1%25wlan-2]:4001", DeviceUrl::Scheme::Rfc2217,
                              "fe80::1%wlan-2", 4001, 0, 0, "rfc2217://[fe80::1%wlan-2]:4001"}));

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
                      BadUrl{"rfc22170://host:1", "unknown scheme"},
                      BadUrl{"rfc2217://[fe80::1%]:1", "is not an IPv6 address"},
                      BadUrl{"rfc2217://[fe80::1%e/0]:1", "is not an IPv6 address"},
                      BadUrl{"rfc2217://[%eth0]:1", "is not an IPv6 address"},
                      BadUrl{"rfc2217://h:1?gap-ms=19", "gap-ms takes 20..5000"},
                      BadUrl{"rfc2217://h:1?gap-ms=5001", "gap-ms takes 20..5000"},
                      BadUrl{"rfc2217://h:1?gap-ms", "unknown option \"gap-ms\""},
                      BadUrl{"rfc2217://h:1?gap-ms=300&x=1", "unknown option \"x=1\""},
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
                      BadUrl{"tcps://h:1?ca=", "ca takes a file name"},
                      BadUrl{"tcps://h:1?ca=a%00b", "an encoded control character"}));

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
  bool silent_sets = false;              // takes the COM port option, never answers its commands
  bool ignore_binary = false;            // never answers for BINARY, as servers of option 44 alone
  bool wont_com_port = false;            // refuses the COM port option with WONT, not DONT
  std::map<uint8_t, Bytes> answer_with;  // a value of its own in the answer to a command
  Bytes before_purge_answer;             // sent after a purge, before its answer
  bool no_purge_answer = false;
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
        const uint8_t command = sub_[1];
        Bytes value(sub_.begin() + 2, sub_.end());
        if (const auto own = answer_with.find(command); own != answer_with.end())
          value = own->second;
        Bytes answer = {kIac, kSb, kComPort, uint8_t(command + kServerOffset)};
        for (uint8_t v : value) {
          answer.push_back(v);
          if (v == kIac) answer.push_back(kIac);
        }
        answer.insert(answer.end(), {kIac, kSe});
        if (command == kPurgeData) {
          Queue(before_purge_answer);
          if (no_purge_answer) answer.clear();
        }
        if (command < kServerOffset && !silent && !silent_sets) Queue(answer);
        state_ = 0;
      } else {
        sub_.push_back(b);  // IAC IAC inside
        state_ = 3;
      }
    }
  }
  void Answer(uint8_t verb, uint8_t option) {
    if (silent || (ignore_binary && option == kBinary)) return;
    if (verb == kWill) {
      const bool yes = !(option == kComPort && refuse_com_port);
      if (!yes && wont_com_port) return Queue({kIac, kWont, option});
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
    times.settings_min_ms = 30;
    return OpenNetPortOver(std::move(stream), *url, "server:1", settings, connect_ms, times, error,
                           habits, [this](const std::string& text) { notes.push_back(text); });
  }
  Bytes ReadAll(SerialPort& port) {
    Bytes in;
    for (int i = 0; i < 40; ++i) {
      uint8_t b = 0;
      if (port.ReadByte(b)) in.push_back(b);
    }
    return in;
  }
  std::function<void(ScriptedServer&)> configure = [](ScriptedServer&) {};
  ScriptedServer* server = nullptr;
  std::string error;
  std::shared_ptr<ServerHabits> habits = std::make_shared<ServerHabits>();
  std::vector<std::string> notes;
};

TEST_F(TelnetTest, OpenNegotiatesAndSetsTheLineSettings) {
  auto port = Open("rfc2217://h:1", "38400,e,7,2");
  ASSERT_TRUE(port) << error;
  const std::vector<Bytes> expected = {{kSetBaudRate, 0x00, 0x00, 0x96, 0x00},
                                       {kSetDataSize, 7},
                                       {kSetParity, 3},
                                       {kSetStopSize, 2},
                                       {kSetControl, kNoFlowControl}};
  EXPECT_EQ(server->commands, expected);
  EXPECT_TRUE(notes.empty());
  const std::vector<Bytes> asked = {{kWill, kComPort}, {kWill, kBinary}, {kDo, kBinary}};
  EXPECT_EQ(server->verbs, asked) << "agreements are not answered again";
}

TEST_F(TelnetTest, AModeTextItCannotReadAsksForThePresentRate) {
  auto port = Open("rfc2217://h:1", "");
  ASSERT_TRUE(port) << error;
  const std::vector<Bytes> expected = {{kSetBaudRate, 0, 0, 0, 0}, {kSetControl, kNoFlowControl}};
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
  configure = [](ScriptedServer& s) { s.refuse_com_port = s.wont_com_port = true; };
  EXPECT_FALSE(Open("rfc2217://h:1", "9600,n,8,1"));
  EXPECT_NE(error.find("it refused the COM port option"), std::string::npos) << error;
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

// The answer to a SET carries the value the server uses: any difference
// from the request fails the open, naming both.
struct OtherValue {
  const char* name;
  uint8_t command;
  Bytes answer;
  const char* why;
};
class OtherValueTest : public TelnetTest, public ::testing::WithParamInterface<OtherValue> {};

TEST_P(OtherValueTest, FailsTheOpenNamingWhatTheServerTook) {
  configure = [](ScriptedServer& s) { s.answer_with[GetParam().command] = GetParam().answer; };
  EXPECT_FALSE(Open("rfc2217://h:1", "38400,e,8,1"));
  EXPECT_EQ(error, GetParam().why);
}
INSTANTIATE_TEST_SUITE_P(
    Answers, OtherValueTest,
    ::testing::Values(
        OtherValue{
            "Rate", kSetBaudRate, {0, 0, 0x25, 0x80}, "the device server took 9600, not 38400"},
        OtherValue{
            "DataSize", kSetDataSize, {7}, "the device server took 7 data bits, not 8 data bits"},
        OtherValue{"Parity", kSetParity, {1}, "the device server took no parity, not even parity"},
        OtherValue{
            "StopSize", kSetStopSize, {3}, "the device server took 1.5 stop bits, not 1 stop bits"},
        OtherValue{"ShortRate",
                   kSetBaudRate,
                   {0x96, 0x00},
                   "the device server took value 96 00, not 38400"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelnetTest, FlowControlAndAskedRatesAreNotChecked) {
  // SET-CONTROL is optional for servers, and a request for the present
  // rate takes whatever the server has.
  configure = [](ScriptedServer& s) {
    s.answer_with[kSetControl] = {3};
    s.answer_with[kSetBaudRate] = {0, 0, 0x4B, 0};
  };
  EXPECT_TRUE(Open("rfc2217://h:1", "")) << error;
}

// A server that takes the COM port option but never answers its commands:
// the first open waits a few round trips (here the 30 ms floor), says once
// that the settings go unconfirmed, and later opens do not wait at all.
TEST_F(TelnetTest, UnansweredSettingsGoOnUnconfirmedAndAreNotWaitedForAgain) {
  configure = [](ScriptedServer& s) { s.silent_sets = true; };
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Open("rfc2217://h:1", "19200,e,8,1")) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_TRUE(habits->settings_unanswered);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "server:1 does not answer line settings; they go unconfirmed");
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Open("rfc2217://h:1", "38400,e,8,1")) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(notes.size(), 1u) << "said once per server";
}

// An IAC inside a subnegotiation followed by anything but SE or IAC ends
// it: the data after it must not be swallowed up to a later IAC SE, nor
// that SE make a baud answer of it.
TEST_F(TelnetTest, ABrokenSubnegotiationEndsAtTheNextCommand) {
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  server->Queue({kIac, kSb,      kComPort, 101, 0,    kIac, kNop, 'o',  'k', kIac,
                 kSb,  kComPort, kIac,     'x', kIac, kIac, '!',  kIac, kSe, '.'});
  // IAC 'x' is a command of no meaning here, and carries no data.
  EXPECT_EQ(ReadAll(*port), (Bytes{'o', 'k', 0xFF, '!', '.'}));
}

// In a COM port session the data is the serial line's whatever BINARY's
// state: a server that never answers for BINARY gets no NUL after CR, and
// a NUL after CR from the line reaches the reader's reply.
TEST_F(TelnetTest, NoCrNulInAComPortSessionWithoutBinary) {
  configure = [](ScriptedServer& s) { s.ignore_binary = true; };
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  const Bytes out = {0x09, 'I', '0', '0', 'B', 0x0D, 0x0D, 0xFF};
  port->Write(out.data(), out.size());
  EXPECT_EQ(server->data, out);
  server->Queue({0x0A, 0x0D, 0x00, 'z', 0x0D});
  EXPECT_EQ(ReadAll(*port), (Bytes{0x0A, 0x0D, 0x00, 'z', 0x0D}));
}

// Bytes the server sent before it took a purge arrive after the discard:
// its answer is the fence, and only what follows it is the next reply.
TEST_F(TelnetTest, ThePurgeAnswerFencesOffBytesAlreadyOnTheirWay) {
  const Bytes stale = {0x0A, 'B', '0', '1', 0x0D};
  configure = [&](ScriptedServer& s) { s.before_purge_answer = stale; };
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  port->DiscardInput();
  EXPECT_TRUE(habits->purge_answered);
  server->Queue({'n', 'e', 'w'});
  EXPECT_EQ(ReadAll(*port), (Bytes{'n', 'e', 'w'}));

  // A purge answered too late for its discard: its answer, coming in
  // after the next purge, does not pass for that one's.
  server->no_purge_answer = true;
  port->DiscardInput();
  server->no_purge_answer = false;
  server->before_purge_answer = {kIac, kSb, kComPort, 100 + kPurgeData, kPurgeReceive, kIac, kSe};
  server->before_purge_answer.insert(server->before_purge_answer.end(), stale.begin(), stale.end());
  port->DiscardInput();
  EXPECT_EQ(ReadAll(*port), Bytes{});
}

TEST_F(TelnetTest, AServerThatNeverAnswersAPurgeIsWaitedForOnce) {
  configure = [](ScriptedServer& s) { s.no_purge_answer = true; };
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  port->DiscardInput();
  EXPECT_TRUE(habits->purge_unanswered);
  const auto start = std::chrono::steady_clock::now();
  port->DiscardInput();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  server->Queue({'o', 'k'});
  EXPECT_EQ(ReadAll(*port), (Bytes{'o', 'k'}));
}

// The server's SIGNATURE request (code 100, no text) is answered with ours
// and is no answer to a command of ours.
TEST_F(TelnetTest, ASignatureRequestIsAnswered) {
  configure = [](ScriptedServer& s) {
    s.silent_sets = true;
    s.Queue({kIac, kSb, kComPort, 100 + kSignature, kIac, kSe});
  };
  auto port = Open("rfc2217://h:1", "9600,n,8,1");
  ASSERT_TRUE(port) << error;
  const Bytes ours = {kSignature, 't', 'o', 'l', 'v', 'e', 'x'};
  EXPECT_NE(std::find(server->commands.begin(), server->commands.end(), ours),
            server->commands.end());
  EXPECT_TRUE(habits->settings_unanswered) << "a signature request answers no SET";
}

// A 0xFF in a subnegotiation's value goes out doubled, or the server would
// read the value's end there.
TEST(ComCommandTest, An0xFFInTheValueIsDoubled) {
  Bytes out;
  TelnetSession::AppendComCommand(kSetBaudRate, {0x00, 0xFF, 0xFF, 0x01}, out);
  EXPECT_EQ(out, (Bytes{kIac, kSb, kComPort, kSetBaudRate, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, kIac,
                        kSe}));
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

// A host that did not resolve is remembered as a server that could not be
// reached is: a scan's 14 opens of its COM number look it up once, and each
// says nothing new.
TEST(UrlServersTest, AFailedLookupIsRememberedAcrossOpens) {
  int lookups = 0;
  UrlServers servers(false, [&](const std::string&, std::string& error) {
    ++lookups;
    error = "the host \"door1\" does not resolve";
    return std::unique_ptr<NetDevicePorts>();
  });
  for (int open = 0; open < 14; ++open)
    EXPECT_FALSE(servers.Open("rfc2217://door1:4001", "", "19200,e,8,1"));
  EXPECT_EQ(lookups, 1);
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
