// Device servers over TLS against real ser2net (its ssl layer) on
// 127.0.0.1, with certificates made for the run by openssl: the TLS stream
// itself over each kind of server certificate and client-certificate
// demand, then the tolvex program by URL, by inventory and by a COM URL
// file. One ser2net serves every case, each on a port of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/net/net_serial_port.h"
#include "platform/net/net_socket.h"
#include "platform/net/tls_channel.h"
#include "tests/net/net_support.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::Strings;

// One ser2net connection: the server certificate it shows, whether it
// wants a client certificate from the site CA, and what is behind it.
struct Endpoint {
  const char* name;
  const char* cert;  // in the certificates' folder, with server.key
  bool client_auth;
  bool telnet;    // RFC 2217 inside the TLS
  bool emulator;  // tolvex-emulator behind it, else a pseudo-terminal the test holds
};
constexpr Endpoint kEndpoints[] = {
    {"good", "good.pem", false, false, false},
    {"other", "other.pem", false, false, false},
    {"expired", "expired.pem", false, false, false},
    {"stranger", "stranger.pem", false, false, false},
    {"auth", "good.pem", true, false, false},
    {"reader", "good.pem", false, true, true},
    {"reader-raw", "good.pem", false, false, true},
    {"reader-auth", "good.pem", true, true, true},
    {"plain", nullptr, false, true, false},  // Telnet without TLS
};

// Everything the suite shares, made once: certificates, the emulator, the
// pseudo-terminals and ser2net.
struct TlsWorld {
  testing::TempDir dir;
  std::string certs;
  std::map<std::string, uint16_t> ports;
  std::map<std::string, std::unique_ptr<testing::Pty>> lines;
  std::unique_ptr<testing::EmulatorProcess> emulator;
  std::unique_ptr<testing::Child> ser2net;
  std::string pin;
  std::string problem;  // why the world could not be made

  TlsWorld() {
    certs = dir / "certs";
    std::filesystem::create_directories(certs);
    testing::Child make(TOLVEX_TEST_SOURCE_DIR "/tests/net/make_test_certs.sh", {certs},
                        dir / "certs.out", dir / "certs.err");
    if (make.Wait(60s) != 0) {
      problem = "openssl made no certificates: " + testing::ReadFile(dir / "certs.err");
      return;
    }
    std::ifstream(certs + "/good.pin") >> pin;
    emulator =
        std::make_unique<testing::EmulatorProcess>(dir.path(), Strings{"--settings-index", "5"});
    if (emulator->Pty().empty()) {
      problem = "the emulator did not start";
      return;
    }
    // A few tries: a port found free may be taken by another test's server
    // before ser2net binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      problem.clear();
      StartSer2net();
      if (problem.empty()) break;
    }
  }

  void StartSer2net() {
    ser2net.reset();
    std::ofstream config(dir / "ser2net.yaml");
    for (const Endpoint& e : kEndpoints) {
      const uint16_t port = testing::FreeLoopbackPort();
      ports[e.name] = port;
      std::string device = emulator->Pty();
      if (!e.emulator) {
        auto& line = lines[e.name] = std::make_unique<testing::Pty>();
        device = line->name();
      }
      config << "connection: &" << e.name
             << "\n  accepter: " << (e.telnet ? "telnet(rfc2217)," : "");
      if (e.cert)
        config << "ssl(key=" << certs << "/server.key,cert=" << certs << "/" << e.cert
               << (e.client_auth ? ",clientauth" : "") << "),";
      config << "tcp,127.0.0.1," << port << "\n  connector: serialdev," << device
             << ",19200e81,local\n"
             << "  options:\n    kickolduser: true\n    chardelay: false\n"
             << "    authdir: " << certs << "/auth\n";
    }
    config.close();
    ser2net = std::make_unique<testing::Child>(
        "/usr/sbin/ser2net",
        Strings{"-n", "-d", "-u", "-c", dir / "ser2net.yaml", "-P", dir / "ser2net.pid"},
        dir / "ser2net.out", dir / "ser2net.err");
    for (const auto& [name, port] : ports) {
      if (!testing::WaitForListener(port, 5s))
        problem = "ser2net does not listen for " + name;
      else if (!testing::ListensOn(ser2net->pid(), port))
        problem = "another program took the port of " + name;
    }
  }
  std::string Cert(const std::string& file) const { return certs + "/" + file; }
};

class TlsSer2netTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access("/usr/sbin/ser2net", X_OK) == 0 && access("/usr/bin/openssl", X_OK) == 0)
      world_ = new TlsWorld;
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    if (!world_) GTEST_SKIP() << "ser2net or openssl is not installed";
    ASSERT_EQ(world_->problem, "");
  }
  static uint16_t Port(const std::string& endpoint) { return world_->ports.at(endpoint); }
  static std::string Name(const std::string& host, const std::string& endpoint) {
    return host + ":" + std::to_string(Port(endpoint));
  }
  testing::ToolRun Tolvex(const Strings& args) { return testing::RunTolvex(dir.path(), args); }
  // Several connections of ser2net lead to the emulator's one line; ser2net
  // lets go of it a moment after its client has gone, and until then a
  // client of another connection would share the line's bytes with it.
  static void LetGoOfTheLine() { std::this_thread::sleep_for(300ms); }

  static TlsWorld* world_;
  testing::TempDir dir;
};
TlsWorld* TlsSer2netTest::world_ = nullptr;

// ---- The TLS stream over each kind of server ---------------------------

struct StreamCase {
  const char* title;
  const char* endpoint;
  const char* host;
  // Options with these words for files: "ca" the site CA, "pin" the server
  // key's pin, "badpin" another, "client"/"stranger-client" a client pair.
  Strings options;
  const char* refusal;  // the whole reason with {name} and {host}; "" when taken
};

TlsOptions OptionsFor(const Strings& words, const TlsWorld& w) {
  TlsOptions o;
  for (const std::string& word : words) {
    if (word == "ca") o.ca_file = w.Cert("ca.pem");
    if (word == "missing-ca") o.ca_file = w.Cert("no-such.pem");
    if (word == "pin") o.pins.push_back(w.pin);
    // A well-formed pin of another key.
    if (word == "badpin") o.pins.push_back("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    if (word == "client" || word == "stranger-client") {
      o.cert_file = w.Cert(word + ".pem");
      o.key_file = w.Cert("client.key");
    }
  }
  return o;
}

std::string Filled(std::string text, const std::string& name, const std::string& host,
                   const TlsWorld& w) {
  for (const auto& [field, value] : {std::pair<std::string, std::string>{"{name}", name},
                                     {"{host}", host},
                                     {"{certs}", w.certs}})
    for (size_t at; (at = text.find(field)) != std::string::npos;)
      text.replace(at, field.size(), value);
  return text;
}

class TlsStreamTest : public TlsSer2netTest, public ::testing::WithParamInterface<StreamCase> {};

// Each server is taken or refused with its named reason; a taken one
// carries bytes both ways between the client and the line behind ser2net.
TEST_P(TlsStreamTest, ChecksTheServerAndCarriesBytes) {
  const StreamCase& c = GetParam();
  const std::string name = Name(c.host, c.endpoint);
  HostAddress address;
  std::string error;
  ASSERT_TRUE(ResolveHost(c.host, Port(c.endpoint), address, 3000, error)) << error;
  auto tcp = ConnectTcp(address, 3000, error);
  ASSERT_TRUE(tcp) << error;
  auto tls = StartTls(std::move(tcp), {c.host, name}, OptionsFor(c.options, *world_), 3000, error);
  if (*c.refusal) {
    EXPECT_FALSE(tls);
    EXPECT_EQ(error, Filled(c.refusal, name, c.host, *world_));
    return;
  }
  ASSERT_TRUE(tls) << error;
  const int line = world_->lines.at(c.endpoint)->master();
  const std::string out("request\xFF\x00\r\n", 11);
  ASSERT_TRUE(tls->Send(reinterpret_cast<const uint8_t*>(out.data()), out.size(), 1000));
  EXPECT_EQ(testing::ReadUntil(line, '\n', 2000), out);
  const std::string back = "reply\x01\xFE\n";
  testing::WriteAll(line, back);
  std::string got;
  for (auto end = std::chrono::steady_clock::now() + 2s;
       got.size() < back.size() && std::chrono::steady_clock::now() < end;) {
    uint8_t buf[64];
    const int n = tls->Receive(buf, sizeof buf, 200);
    ASSERT_GE(n, 0) << "the connection ended";
    got.append(reinterpret_cast<const char*>(buf), size_t(n));
  }
  EXPECT_EQ(got, back);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsStreamTest,
    ::testing::Values(
        StreamCase{"CaByName", "good", "localhost", {"ca"}, ""},
        StreamCase{"CaByAddress", "good", "127.0.0.1", {"ca"}, ""},
        StreamCase{"SystemStoreKnowsNoTestCa",
                   "good",
                   "localhost",
                   {},
                   "certificate of {name} is not trusted (unknown issuer); give ?ca=FILE or ?pin="},
        StreamCase{"UnknownIssuer",
                   "stranger",
                   "localhost",
                   {"ca"},
                   "certificate of {name} is not trusted (unknown issuer, not from "
                   "{certs}/ca.pem); give ?ca=FILE or ?pin="},
        StreamCase{"OtherNameByName",
                   "other",
                   "localhost",
                   {"ca"},
                   "certificate is for door-server, not localhost"},
        StreamCase{"OtherNameByAddress",
                   "other",
                   "127.0.0.1",
                   {"ca"},
                   "certificate is for door-server, not 127.0.0.1"},
        StreamCase{"Expired", "expired", "localhost", {"ca"}, "certificate of {name} has expired"},
        // With a pin and no CA the pin alone decides: issuer and name do not count.
        StreamCase{"PinAlone", "good", "localhost", {"pin"}, ""},
        StreamCase{"PinAloneTakesUnknownIssuer", "stranger", "localhost", {"pin"}, ""},
        StreamCase{"PinAloneTakesOtherName", "other", "localhost", {"pin"}, ""},
        StreamCase{"WrongPin",
                   "good",
                   "localhost",
                   {"badpin"},
                   "public key of {name} does not match the pin"},
        StreamCase{"CaAndWrongPin",
                   "good",
                   "localhost",
                   {"ca", "badpin"},
                   "public key of {name} does not match the pin"},
        StreamCase{"ClientCertificateAskedNoneGiven",
                   "auth",
                   "localhost",
                   {"ca"},
                   "server {name} asked for a client certificate"},
        StreamCase{"ClientCertificateGiven", "auth", "localhost", {"ca", "client"}, ""},
        StreamCase{"ClientCertificateOfAnotherCa",
                   "auth",
                   "localhost",
                   {"ca", "stranger-client"},
                   "server {name} refused the client certificate"},
        StreamCase{"PlainTelnetPort",
                   "plain",
                   "localhost",
                   {"ca"},
                   "server {name} does not answer in TLS (a plain port is reached with "
                   "rfc2217:// or tcp://)"},
        StreamCase{"MissingCaFile",
                   "good",
                   "localhost",
                   {"missing-ca"},
                   "TLS to {name}: the CA file {certs}/no-such.pem cannot be read as PEM "
                   "certificates"}),
    [](const auto& info) { return std::string(info.param.title); });

// ---- The tolvex program over rfc2217s:// and tcps:// -------------------

TEST_F(TlsSer2netTest, InfoOverRfc2217sAndTcpsReachesTheReader) {
  const std::string ca = "?ca=" + world_->Cert("ca.pem");
  for (const std::string& url :
       {"rfc2217s://localhost:" + std::to_string(Port("reader")) + ca,
        "tcps://127.0.0.1:" + std::to_string(Port("reader-raw")) + ca,
        "rfc2217s://localhost:" + std::to_string(Port("reader-auth")) + ca +
            "&cert=" + world_->Cert("client.pem") + "&key=" + world_->Cert("client.key")}) {
    SCOPED_TRACE(url);
    LetGoOfTheLine();
    const auto r = Tolvex({"info", "--device", url, "--settings", "19200,e,8,1", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["serial"], "1234ABCD");
  }
}

// Each refusal ends the program with exit status 3 and its reason.
TEST_F(TlsSer2netTest, RefusedServerEndsTolvexWithItsReason) {
  const std::string ca = "?ca=" + world_->Cert("ca.pem");
  const struct {
    std::string url, reason;
  } cases[] = {
      {"tcps://localhost:" + std::to_string(Port("expired")) + ca,
       "certificate of localhost:" + std::to_string(Port("expired")) + " has expired"},
      {"tcps://localhost:" + std::to_string(Port("other")) + ca,
       "certificate is for door-server, not localhost"},
      {"rfc2217s://localhost:" + std::to_string(Port("reader")),
       "certificate of localhost:" + std::to_string(Port("reader")) +
           " is not trusted (unknown issuer); give ?ca=FILE or ?pin="},
      {"rfc2217s://localhost:" + std::to_string(Port("reader-auth")) + ca,
       "server localhost:" + std::to_string(Port("reader-auth")) +
           " asked for a client certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = Tolvex({"info", "--device", c.url});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// The options' values percent-encoded (a folder with a space in its name),
// and the pin alone, in an inventory entry and in a COM URL file.
TEST_F(TlsSer2netTest, InventoryAndComUrlFileTakeTlsUrls) {
  const std::string spaced = dir.Folder("site certs");
  std::filesystem::copy_file(world_->Cert("ca.pem"), spaced + "/ca.pem");
  const std::string encoded = dir / "site%20certs/ca.pem";
  const std::string by_ca =
      "rfc2217s://localhost:" + std::to_string(Port("reader")) + "?ca=" + encoded;
  const std::string by_pin =
      "rfc2217s://127.0.0.1:" + std::to_string(Port("reader")) + "?pin=" + world_->pin;

  LetGoOfTheLine();
  const std::string inventory = dir / "readers.toml", vault = dir / "site.db";
  std::ofstream(inventory) << "[[reader]]\nname = \"far\"\nurl = \"" << by_ca
                           << "\"\nsettings = \"19200,e,8,1\"\n";
  auto r = Tolvex({"fleet", "backup", "-i", inventory, "--vault", vault, "--fingers", "1-2"});
  EXPECT_EQ(r.code, 0) << r.err << r.out;

  const std::string ports = dir.Folder("ports");
  chmod(ports.c_str(), 0700);
  std::ofstream(ports + "/COM5") << by_pin << "\n";
  chmod((ports + "/COM5").c_str(), 0600);
  r = Tolvex({"info", "--com", "5", "--settings", "19200,e,8,1", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["serial"], "1234ABCD");
}

}  // namespace
}  // namespace tolvex
