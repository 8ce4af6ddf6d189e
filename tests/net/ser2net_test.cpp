// The network link against real ser2net on 127.0.0.1, in real time: in
// front of tolvex-emulator, or of a pseudo-terminal the test holds itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "link/reader_client.h"
#include "platform/net/net_serial_port.h"
#include "tests/net/net_support.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::Ser2net;
using testing::Strings;
using Clock = std::chrono::steady_clock;

// A port another program took between "found free" and the server's bind
// must not pass for the server's own.
TEST(ListensOnTest, TellsThisProcesssListenerFromAnotherOne) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  socklen_t size = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  const uint16_t port = ntohs(a.sin_port);
  EXPECT_TRUE(testing::ListensOn(getpid(), port));
  EXPECT_FALSE(testing::ListensOn(getppid(), port));
  close(s);
  EXPECT_FALSE(testing::ListensOn(getpid(), port));
}

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/ser2net", X_OK) != 0) GTEST_SKIP() << "ser2net is not installed";
  }
  testing::ToolRun Tolvex(const Strings& args) { return testing::RunTolvex(dir.path(), args); }

  testing::TempDir dir;
};

// A scan through RFC 2217 sets each of the 14 line settings on the server
// until the reader answers: the emulator hears the probe at its own rate.
TEST_F(Ser2netTest, ScanThroughRfc2217FindsTheReaderAtItsRate) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "7"});  // 38400,e
  ASSERT_FALSE(emulator.Pty().empty());
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server.Running());

  const auto r = Tolvex({"scan", "--device", server.Url(), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["serial"], "1234ABCD");
  // A pseudo-terminal keeps no parity: the rate is what can be told.
  EXPECT_EQ(j["settings"].get<std::string>().substr(0, 6), "38400,");
  EXPECT_NE(emulator.Trace().find("I00B yes baud=38400"), std::string::npos) << emulator.Trace();
}

// The scan changes the settings over the one connection it made: a server
// that frees its port slowly is not asked for 14 connections.
TEST_F(Ser2netTest, AScanThroughRfc2217MakesOneConnection) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "9"});  // 57600,e
  ASSERT_FALSE(emulator.Pty().empty());
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server.Running());
  testing::SlowRelay counter(server.Port(), 0);
  const auto r = Tolvex(
      {"scan", "--device", "rfc2217://127.0.0.1:" + std::to_string(counter.Port()), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["serial"], "1234ABCD");
  EXPECT_EQ(counter.Accepted(), 1);
}

// A baud change through RFC 2217: the reader takes the new rate, the
// server is set to it on the next open, and the reader answers there.
TEST_F(Ser2netTest, SetLineThroughRfc2217ReachesTheReaderAtTheNewRate) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "5"});  // 19200,e
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server.Running());
  const auto r =
      Tolvex({"set-line", "57600,e,8,1", "--device", server.Url(), "--settings", "19200,e,8,1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(emulator.Trace().find("I00B yes baud=57600"), std::string::npos) << emulator.Trace();
}

TEST_F(Ser2netTest, BackupAndRestoreThroughRfc2217) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "11"});
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server.Running());
  const Strings at = {"--device", server.Url(), "--settings", "115200,e,8,1"};
  const auto with = [&](Strings args) {
    args.insert(args.end(), at.begin(), at.end());
    return args;
  };
  // Write a record, back it up, restore it with verification.
  testing::TempDir files;
  const std::string blocks = files / "t.txt";
  std::ofstream(blocks) << std::string(256, 'A') << "\n"
                        << std::string(254, '0') << "FF\n"
                        << std::string(256, 'F') << "\n";
  ASSERT_EQ(Tolvex(with({"template", "put", "7", blocks})).code, 0);
  const std::string backup = files / "b.jsonl";
  auto r = Tolvex(with({"backup", "-o", backup, "--fingers", "5-8", "--skip-blank"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(testing::ReadFile(backup).find(std::string(254, '0') + "FF"), std::string::npos);
  r = Tolvex(with({"restore", backup, "--verify", "--json"}));
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("\"written\":1"), std::string::npos) << r.out;
}

TEST_F(Ser2netTest, RawTcpPortWorksAtTheServersSettingsAndRefusesAChange) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "5"});
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Raw, "19200e81");
  ASSERT_TRUE(server.Running());
  auto r = Tolvex({"info", "--device", server.Url(), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["serial"], "1234ABCD");

  r = Tolvex({"set-line", "57600,e,8,1", "--device", server.Url()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("the settings of a raw TCP port are fixed by its server"), std::string::npos)
      << r.err;
}

// rfc2217:// in front of a raw port: no Telnet answer comes, and the open
// fails within its 3 s with the reason, once for the whole search.
TEST_F(Ser2netTest, ServerThatIsNotTelnetIsRefusedWithinItsTime) {
  testing::EmulatorProcess emulator(dir.path(), {});
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Raw);
  ASSERT_TRUE(server.Running());
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
  const auto start = Clock::now();
  const auto r = Tolvex({"scan", "--device", url});
  EXPECT_LT(Clock::now() - start, 4500ms);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("did not take RFC 2217"), std::string::npos) << r.err;
}

// The server killed in the middle of a backup: the run ends within a few
// seconds as a reader lost, and the records read so far are kept in the
// partial file beside the name asked for.
TEST_F(Ser2netTest, ServerKilledMidBackupEndsTheRunAndKeepsWhatWasRead) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "11"});
  auto server = std::make_unique<Ser2net>(dir.path(), emulator.Pty(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server->Running());
  const std::string backup = dir / "b.jsonl";
  testing::Child tolvex(TOLVEX_CLI_PATH,
                        {"backup", "-o", backup, "--fingers", "1-1000", "--device", server->Url(),
                         "--settings", "115200,e,8,1"},
                        dir / "tolvex.out", dir / "tolvex.err");
  // Wait until some records have been read.
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline && emulator.Trace().find("I00P000005") == std::string::npos)
    std::this_thread::sleep_for(20ms);
  server->Kill();
  const auto killed = Clock::now();
  const int code = tolvex.Wait(15s);
  EXPECT_LT(Clock::now() - killed, 5s);
  EXPECT_EQ(code, 1) << testing::ReadFile(dir / "tolvex.err");
  EXPECT_NE(access(backup.c_str(), F_OK), 0) << "an incomplete run never takes the name";
  std::ifstream in(backup + ".partial");
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_GE(lines, 5) << "the header and the records read before the server went";
}

// 110 ms each way between client and server: the reply limit grows by the
// round trip measured at open, so info and a template read need no option.
TEST_F(Ser2netTest, SlowRelayNeedsNoOptions) {
  testing::EmulatorProcess emulator(dir.path(), {"--settings-index", "11"});
  Ser2net server(dir.path(), emulator.Pty(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server.Running());
  testing::SlowRelay relay(server.Port(), 110);
  const Strings at = {"--device", "rfc2217://127.0.0.1:" + std::to_string(relay.Port()),
                      "--settings", "115200,e,8,1"};
  Strings info = {"info"}, get = {"template", "get", "3"};
  info.insert(info.end(), at.begin(), at.end());
  get.insert(get.end(), at.begin(), at.end());
  auto r = Tolvex(info);
  EXPECT_EQ(r.code, 0) << r.err;
  r = Tolvex(get);
  EXPECT_EQ(r.code, 0) << r.err;

  // The same read with the local line's limits set by hand fails: every
  // reply comes later than 200 ms after its request.
  Strings tight = {
      "template",
      "get",
      "3",
      "--device",
      "rfc2217://127.0.0.1:" + std::to_string(relay.Port()) + "?reply-ms=200&gap-ms=20",
      "--settings",
      "115200,e,8,1"};
  EXPECT_EQ(Tolvex(tight).code, 1);
}

// ser2net in front of a pseudo-terminal the test holds: the remote rate
// reaches the line, and every byte value crosses both ways unchanged.
TEST_F(Ser2netTest, SettingsAndEveryByteValueCrossTheServer) {
  testing::Pty pty;
  ASSERT_TRUE(pty.ok());
  Ser2net server(dir.path(), pty.name(), Ser2net::Kind::Rfc2217);
  ASSERT_TRUE(server.Running());
  std::string error;
  auto ports = NetDevicePorts::Create(server.Url(), error);
  ASSERT_TRUE(ports) << error;
  auto port = ports->Open(1, "115200,n,8,1");
  ASSERT_TRUE(port) << ports->LastError();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B115200);

  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  port->Write(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  std::string got;
  const auto deadline = Clock::now() + 3s;
  while (got.size() < all.size() && Clock::now() < deadline) {
    const std::string more = testing::ReadUntil(pty.master(), 0xFF, 200);
    got += more;
  }
  EXPECT_EQ(got, all);

  // Stale bytes from the line are dropped by a discard; later ones come through.
  testing::WriteAll(pty.master(), "stale");
  std::this_thread::sleep_for(100ms);
  port->DiscardInput();
  // The purge travels to the server after the discard; bytes that reach
  // the line before it gets there would go with it.
  std::this_thread::sleep_for(100ms);
  const std::string back("\xFF\xFF\r\n\x00\x01\xFE", 7);
  testing::WriteAll(pty.master(), back);
  std::string read;
  for (auto end = Clock::now() + 2s; read.size() < 7 && Clock::now() < end;) {
    uint8_t b = 0;
    if (port->ReadByte(b) == 1) read += char(b);
  }
  EXPECT_EQ(read, back);
}

// A fleet of two readers, one on its own line and one behind ser2net: both
// go into one vault side by side, and the vault gives the far one's records
// back as a backup file.
TEST_F(Ser2netTest, FleetBackupTakesAReaderBehindADeviceServer) {
  testing::TempDir near_dir, far_dir;
  testing::EmulatorProcess near(near_dir.path(),
                                {"--settings-index", "11", "--serial", "5A5A0001"});
  // Enrolled fingers: an export leaves blank slots out.
  testing::EmulatorProcess far(
      far_dir.path(), {"--settings-index", "11", "--serial", "5A5A0002", "--records", "1-3"});
  ASSERT_FALSE(near.Pty().empty());
  ASSERT_FALSE(far.Pty().empty());
  Ser2net server(dir.path(), far.Pty(), Ser2net::Kind::Rfc2217, "115200e81");
  ASSERT_TRUE(server.Running());
  const std::string inventory = dir / "readers.toml", vault = dir / "site.db";
  std::ofstream(inventory) << "[[reader]]\nname = \"near\"\ndevice = \"" << near.Pty()
                           << "\"\nsettings = \"115200,e,8,1\"\n\n[[reader]]\nname = \"far\"\n"
                           << "url = \"" << server.Url() << "\"\nsettings = \"115200,e,8,1\"\n";

  auto r = Tolvex({"fleet", "backup", "-i", inventory, "--vault", vault, "--fingers", "1-3"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(far.Trace().find("baud=115200"), std::string::npos) << far.Trace();

  const std::string exported = dir / "far.jsonl";
  r = Tolvex({"vault", "export", "--vault", vault, "--reader", "far", "-o", exported});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = testing::ReadFile(exported);
  EXPECT_NE(text.find("5A5A0002"), std::string::npos) << text;
  // The header, three records and the end line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
}

}  // namespace
}  // namespace tolvex
