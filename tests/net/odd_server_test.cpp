// The tolvex program against a device server of our own in front of
// tolvex-emulator, playing the habits of servers that are not ser2net one
// at a time: the program must notice, or get the reader's data through
// unchanged.
#include "tests/net/odd_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/net/net_support.h"
#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::OddServer;
using testing::ServerHabitsToPlay;
using testing::Strings;
using Clock = std::chrono::steady_clock;

class OddServerTest : public ::testing::Test {
 protected:
  // The emulator at one of its 14 settings, behind a server with habits.
  void Start(int settings_index, ServerHabitsToPlay habits) {
    emulator = std::make_unique<testing::EmulatorProcess>(
        dir.path(), Strings{"--settings-index", std::to_string(settings_index)});
    ASSERT_FALSE(emulator->Pty().empty());
    server = std::make_unique<OddServer>(emulator->Pty(), habits);
    ASSERT_NE(server->Port(), 0);
  }
  testing::ToolRun Tolvex(Strings args) {
    args.insert(args.end(), {"--device", server->Url()});
    return testing::RunTolvex(dir.path(), args);
  }
  std::string Serial(const testing::ToolRun& r) {
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    return j.is_object() && j.contains("serial") ? j["serial"].get<std::string>() : "";
  }

  testing::TempDir dir;
  std::unique_ptr<testing::EmulatorProcess> emulator;
  std::unique_ptr<OddServer> server;
};

// A server that answers 9600 whatever rate it is asked: the open fails
// with what it took, instead of reporting settings the line never had.
TEST_F(OddServerTest, AnotherRateInTheAnswerFailsTheOpen) {
  Start(7, {.answer_rate = 9600});  // 38400,e
  const auto r = Tolvex({"info", "--settings", "38400,e,8,1"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("the device server took 9600, not 38400"), std::string::npos) << r.err;
}

// Reader data that follows a broken subnegotiation still arrives.
TEST_F(OddServerTest, ABrokenSubnegotiationBeforeEachPieceLosesNoData) {
  Start(5, {.broken_sub = true});  // 19200,e
  const auto r = Tolvex({"info", "--settings", "19200,e,8,1", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Serial(r), "1234ABCD") << r.out;
}

// A server that takes the COM port option but never answers its commands:
// the scan's 14 settings do not each wait the negotiation time, and the
// user is told once that the settings go unconfirmed.
TEST_F(OddServerTest, AScanThroughAServerThatNeverAnswersSettingsEndsInTime) {
  Start(13, {.silent_sets = true});  // 230400,e: the last of the search
  const auto start = Clock::now();
  const auto r = Tolvex({"scan", "--json"});
  EXPECT_LT(Clock::now() - start, 15s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Serial(r), "1234ABCD") << r.out;
  const std::string note = "does not answer line settings; they go unconfirmed";
  const size_t at = r.err.find(note);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << "said once: " << r.err;
}

// A server that never answers for BINARY (it speaks option 44 alone): the
// line gets the requests byte for byte, no NUL after their CR.
TEST_F(OddServerTest, NoNulReachesTheLineFromAServerWithoutBinary) {
  Start(5, {.ignore_binary = true});
  const auto r = Tolvex({"info", "--settings", "19200,e,8,1", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Serial(r), "1234ABCD") << r.out;
  const std::string line = server->LineBytes();
  ASSERT_NE(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find(std::string("\r\0", 2)), std::string::npos);
}

// A server that sends the previous reply again after a purge, before its
// answer: that frame has a valid checksum, and must not pass as the next
// command's reply.
TEST_F(OddServerTest, AStaleReplyBeforeThePurgeAnswerIsDropped) {
  Start(11, {.stale_on_purge = true});  // 115200,e
  testing::TempDir files;
  const std::string backup = files / "b.jsonl";
  const auto r = Tolvex({"backup", "-o", backup, "--fingers", "1-4", "--settings", "115200,e,8,1"});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto i = Tolvex({"info", "--settings", "115200,e,8,1", "--json"});
  EXPECT_EQ(i.code, 0) << i.err;
  EXPECT_EQ(Serial(i), "1234ABCD") << i.out;
}

// A server that packs the line's bytes, 64 at a time 150 ms apart: a
// template block at 9600 arrives whole.
TEST_F(OddServerTest, APackingServerDoesNotCutALongReply) {
  Start(3, {.pack_bytes = 64, .pack_ms = 150});  // 9600,e
  const auto r = Tolvex({"template", "get", "3", "--settings", "9600,e,8,1"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A pause the URL does not allow still cuts it.
  const auto tight =
      testing::RunTolvex(dir.path(), {"template", "get", "3", "--settings", "9600,e,8,1",
                                      "--device", server->Url() + "?gap-ms=50"});
  EXPECT_EQ(tight.code, 1) << tight.err;
}

// One run, one connection: a scan changes the settings over the
// connection it made.
TEST_F(OddServerTest, AScanMakesOneConnection) {
  Start(9, {});  // 57600,e
  const auto r = Tolvex({"scan", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Serial(r), "1234ABCD") << r.out;
  EXPECT_EQ(server->Connections(), 1);
}

}  // namespace
}  // namespace tolvex
