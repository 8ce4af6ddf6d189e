// Fleet runs where trusting history would give a wrong answer that looks
// like success: targets that changed after a push, deletions, one reader
// under two entries, records changed in the vault file, a stop in the
// middle of a settings search, and a thousand entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "cli/backup_file.h"
#include "cli/fleet/side_by_side.h"
#include "tests/cli/fleet_fixture.h"
#include "vault/sqlite/sqlite_db.h"
#include "vault/sqlite/sqlite_vault.h"

namespace tolvex {
namespace {

using testing::FleetWorld;
using testing::JsonLines;
using testing::SampleRecord;
using testing::StoreRecord;
using Strings = std::vector<std::string>;
using nlohmann::json;

FingerRecord Numbered(int sample, int finger) {
  FingerRecord r = SampleRecord(sample);
  r.number = finger;
  return r;
}

bool Blank(const emu::FingerRecord& r) {
  return cli::IsBlankTemplate(r.blocks);
}

// door-1 (COM1) holds fingers 1-3 of its own; door-2 and door-3 hold
// nothing. All are on 03.60-01.
class FleetSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int p = 1; p <= 3; ++p) w.AddReader(p, "5A5A000" + std::to_string(p));
    for (int n = 1; n <= 3; ++n) StoreRecord(w.Reader(1), Numbered(n, n));
    inv = w.Inventory({1, 2, 3});
    vault = w.Path("site.db");
  }
  testing::CliRun Backup(const std::string& only, Strings more = {}) {
    Strings args = {"fleet", "backup", "-i", inv,         "--vault",
                    vault,   "--only", only, "--fingers", "1-3"};
    args.insert(args.end(), more.begin(), more.end());
    return w.Run(args);
  }
  testing::CliRun Push(const std::string& from, const std::string& to, Strings more = {},
                       const std::string& fingers = "1-3") {
    Strings args = {"fleet", "push", "-i", inv,         "--vault", vault,   "--from",
                    from,    "--to", to,   "--fingers", fingers,   "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return w.Run(args);
  }
  FleetWorld w;
  std::string inv, vault;
};

// What the target holds now decides, never what the journal says was
// written there before.
TEST_F(FleetSiteTest, APushJudgesEachFingerByWhatTheTargetHoldsNow) {
  ASSERT_EQ(Backup("door-1").code, 0);
  auto r = Push("door-1", "door-2", {"--verify"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(JsonLines(r.out)[0]["written"], 3);

  // Unchanged since: nothing is written again.
  r = Push("door-1", "door-2", {"--verify"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(JsonLines(r.out)[0]["written"], 0);
  EXPECT_EQ(JsonLines(r.out)[0]["already_done"], 3);

  // Finger 1 deleted at door-2, finger 2 enrolled anew there: both are
  // written again, finger 3 is left alone.
  w.Reader(2).state.records[0] = emu::FingerRecord{};
  StoreRecord(w.Reader(2), Numbered(77, 2));
  r = Push("door-1", "door-2", {"--verify"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(JsonLines(r.out)[0]["written"], 2);
  EXPECT_EQ(JsonLines(r.out)[0]["already_done"], 1);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(w.Reader(2).state.records[size_t(n - 1)].blocks, SampleRecord(n).blocks) << n;
}

TEST_F(FleetSiteTest, APushFromAThenBThenAWritesAAgain) {
  StoreRecord(w.Reader(2), Numbered(50, 1));
  ASSERT_EQ(Backup("door-1,door-2").code, 0);
  for (const char* from : {"door-1", "door-2", "door-1"}) {
    const auto r = Push(from, "door-3", {"--verify"}, "1");
    ASSERT_EQ(r.code, 0) << from << r.out;
    EXPECT_EQ(JsonLines(r.out)[0]["written"], 1) << from;
  }
  EXPECT_EQ(w.Reader(3).state.records[0].blocks, SampleRecord(1).blocks);
  const auto v = w.Run({"fleet", "verify", "-i", inv, "--vault", vault, "--from", "door-1",
                        "--only", "door-3", "--fingers", "1"});
  EXPECT_EQ(v.code, 0) << v.out;
}

// A finger deleted at the source is a deletion the vault keeps, even under
// --skip-blank; push never writes it as a blank record, and --mirror
// deletes it on the targets.
TEST_F(FleetSiteTest, ADeletionAtTheSourceIsKeptNeverSpreadAndMirroredOnlyWhenAsked) {
  ASSERT_EQ(Backup("door-1", {"--skip-blank"}).code, 0);
  ASSERT_EQ(Push("door-1", "door-2,door-3").code, 0);
  // Finger 2 leaves door-1; door-3 has a finger 2 of its own meanwhile.
  w.Reader(1).state.records[1] = emu::FingerRecord{};
  StoreRecord(w.Reader(3), Numbered(88, 2));
  ASSERT_EQ(Backup("door-1", {"--skip-blank"}).code, 0);
  {
    vault::SqliteVault v(vault, vault::Access::Existing);
    const auto records = v.LatestRecords("5A5A0001");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(cli::IsBlankTemplate(records[1].record.blocks));
  }

  // Without --mirror: the blank record is not written anywhere, and the old
  // template is not written again either.
  w.ClearHeard(2), w.ClearHeard(3);
  auto r = Push("door-1", "door-2,door-3");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(w.Reader(2).state.records[1].blocks, SampleRecord(2).blocks);
  EXPECT_EQ(w.Reader(3).state.records[1].blocks, SampleRecord(88).blocks);
  for (int p : {2, 3})
    for (const std::string& c : w.Heard(p)) EXPECT_EQ(c.rfind("I01N", 0), std::string::npos) << c;

  r = Push("door-1", "door-2,door-3", {"--mirror"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto lines = JsonLines(r.out);
  EXPECT_EQ(lines[0]["deleted"], json::array({2}));
  EXPECT_EQ(lines[1]["deleted"], json::array({2}));
  EXPECT_TRUE(Blank(w.Reader(2).state.records[1]));
  EXPECT_TRUE(Blank(w.Reader(3).state.records[1]));
  EXPECT_EQ(w.Reader(2).state.records[0].blocks, SampleRecord(1).blocks);

  // Again: those slots read blank now, so nothing is reported deleted twice.
  r = Push("door-1", "door-2,door-3", {"--mirror"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto again = JsonLines(r.out);
  for (int i : {0, 1}) {
    const json none = json::array();
    EXPECT_EQ(again[i].contains("deleted") ? again[i]["deleted"] : none, none) << again[i];
  }
}

TEST_F(FleetSiteTest, BlankFingersNeverBackedUpStayOutUnderSkipBlank) {
  ASSERT_EQ(Backup("door-2", {"--skip-blank"}).code, 0);
  vault::SqliteVault v(vault, vault::Access::Existing);
  EXPECT_TRUE(v.LatestRecords("5A5A0002").empty());
}

// One reader answering under two entries would be read and written twice
// at once, and its records filed under whichever name came last.
TEST(FleetSameSerialTest, BothEntriesFailNamingEachOtherAndTheRestGoesOn) {
  FleetWorld w;
  w.AddReader(1, "5A5A0001");
  w.AddReader(2, "5A5A0009");
  w.AddReader(3, "5A5A0009");
  for (int p = 1; p <= 3; ++p) StoreRecord(w.Reader(p), Numbered(p, 1));
  const std::string inv = w.Inventory({1, 2, 3}), vault = w.Path("site.db");
  const auto r =
      w.Run({"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-2", "--json"});
  EXPECT_EQ(r.code, 1) << r.out;
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0]["records"], 2);
  EXPECT_EQ(lines[1]["same_serial_as"], json::array({"door-3"}));
  EXPECT_EQ(lines[2]["same_serial_as"], json::array({"door-2"}));
  EXPECT_NE(lines[1]["error"].get<std::string>().find("as door-3 does"), std::string::npos);
  vault::SqliteVault v(vault, vault::Access::Existing);
  EXPECT_TRUE(v.LatestRecords("5A5A0009").empty());
  EXPECT_FALSE(v.FindReader("5A5A0009"));
  EXPECT_EQ(v.LatestRecords("5A5A0001").size(), 2u);
}

TEST_F(FleetSiteTest, TheSourceUnderAnotherNameIsRefusedByItsSerialEvenWithForce) {
  ASSERT_EQ(Backup("door-1").code, 0);
  // door-9 is door-1's reader reached by its device path.
  const std::string two = w.Path("two.toml");
  std::ofstream(two) << "[[reader]]\nname = \"door-1\"\nport = \"COM1\"\n"
                        "settings = \"115200,e,8,1\"\n"
                        "[[reader]]\nname = \"door-2\"\nport = \"COM2\"\n"
                        "settings = \"115200,e,8,1\"\n"
                        "[[reader]]\nname = \"door-9\"\ndevice = \"/dev/sim1\"\n"
                        "settings = \"115200,e,8,1\"\n";
  for (const Strings& more : {Strings{}, Strings{"--force"}}) {
    Strings args = {"fleet", "push",   "-i",     two,    "--vault",
                    vault,   "--from", "door-1", "--to", "door-2,door-9"};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = w.Run(args);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("door-9 is the source reader itself (serial 5A5A0001); nothing written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("--force writes anyway"), std::string::npos) << r.err;
    EXPECT_TRUE(Blank(w.Reader(2).state.records[0]));
  }
}

// The firmware that counts is the one each record was read under, not the
// source's at its last sighting.
TEST_F(FleetSiteTest, TheFirmwareGuardComparesWithTheFirmwareEachRecordWasReadUnder) {
  ASSERT_EQ(Backup("door-1").code, 0);
  w.Reader(1).state.version = "04.00-02";  // upgraded since, records unchanged
  ASSERT_EQ(Backup("door-1").code, 0);
  w.Reader(3).state.version = "04.00-02";
  auto r = Push("door-1", "door-2");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  r = Push("door-1", "door-3");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("door-3 has firmware 04.00-02, the records of fingers 1-3 were read "
                       "under 03.60-01"),
            std::string::npos)
      << r.out;
}

TEST_F(FleetSiteTest, ARecordChangedInTheVaultFileIsRefusedAndNamed) {
  ASSERT_EQ(Backup("door-1").code, 0);
  {
    vault::sql::Db db(vault, vault::sql::Db::Mode::ReadWrite);
    // One hex digit of block 1 changed, as damage or a hand edit would.
    db.Exec(
        "UPDATE records SET block1 = substr(block1, 1, 255) || "
        "CASE WHEN substr(block1, 256) = '0' THEN '1' ELSE '0' END WHERE finger = 2");
  }
  auto r = Push("door-1", "door-2");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("finger 2, read 2026-12-15T06:00:00Z, does not match its hash"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(w.Reader(2).state.records[0].blocks, SampleRecord(1).blocks);
  EXPECT_TRUE(Blank(w.Reader(2).state.records[1]));  // never written

  r = w.Run({"fleet", "verify", "-i", inv, "--vault", vault, "--only", "door-1", "--fingers", "1-3",
             "--json"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(JsonLines(r.out)[0]["damaged_in_vault"], json::array({2}));
}

TEST(FleetStopTest, AStopDuringTheSettingsSearchEndsTheRunAsInterrupted) {
  FleetWorld w;
  w.AddReader(1, "5A5A0001", 3);
  w.GoSilentAfter(1, 0);  // answers at no setting: the search would try all 14
  const std::string inv = w.Path("readers.toml");
  std::ofstream(inv) << "[[reader]]\nname = \"door-1\"\nport = \"COM1\"\n";
  // The worker asks once as it starts, then before each probe of the
  // search: the third probe is never sent.
  w.stop_after_checks = 3;
  for (const char* command : {"scan", "backup"}) {
    Strings args = {"fleet", command, "-i", inv};
    if (std::string(command) == "backup") args.insert(args.end(), {"--vault", w.Path("s.db")});
    const auto r = w.Run(args);
    EXPECT_EQ(r.code, 130) << command << r.out << r.err;
    EXPECT_NE(r.out.find("door-1 (COM1): interrupted while searching the settings"),
              std::string::npos)
        << r.out;
  }
}

// A thousand entries: bounded workers, each entry reported, in order.
TEST(FleetPoolTest, AThousandEntriesEndWithTheirReportWithinTheWorkerBound) {
  FleetWorld w;
  std::string text;
  for (int i = 1; i <= 1000; ++i)
    text += "[[reader]]\nname = \"r" + std::to_string(i) + "\"\ndevice = \"/dev/none" +
            std::to_string(i) + "\"\nsettings = \"115200,e,8,1\"\n";
  const std::string inv = w.Path("big.toml");
  std::ofstream(inv) << text;
  const auto r = w.Run({"fleet", "scan", "-i", inv, "--jobs", "4", "--json"});
  EXPECT_EQ(r.code, 1);
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[999]["reader"], "r1000");
  EXPECT_EQ(lines[1000]["failed"], 1000);
  EXPECT_LE(w.most_at_once.load(), 4);
  EXPECT_GE(w.most_at_once.load(), 1);
}

TEST(FleetPoolTest, AThreadThatCannotBeStartedIsANamedFailureNeverAnAbort) {
  struct Case {
    int threads_allowed;
    size_t failed;
  };
  for (const Case c : {Case{0, 5}, Case{1, 0}, Case{3, 0}}) {
    int started = 0;
    std::vector<std::string> why(5);
    std::vector<int> done(5, 0);
    cli::SideBySide(
        5, 4, [&](size_t i) { done[i] = 1; },
        [&](size_t i, const std::string& reason) { why[i] = reason; },
        [&](std::function<void()> f) {
          if (started++ >= c.threads_allowed)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
          return std::thread(f);
        });
    const size_t failed = size_t(
        std::count_if(why.begin(), why.end(), [](const std::string& s) { return !s.empty(); }));
    EXPECT_EQ(failed, c.failed) << c.threads_allowed;
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_TRUE(done[i] || why[i].find("could not be started") != std::string::npos) << i;
    }
  }
}

// On one terminal the board is gone before the first report line, and
// every reader's line (failed ones too) is on standard output.
TEST(FleetReportTest, TheBoardIsClearedBeforeTheReportAndEveryLineIsOnStandardOutput) {
  FleetWorld w;
  w.AddReader(1, "5A5A0001");
  const std::string inv = w.Inventory({1, 5});
  w.err_is_terminal = true;
  w.one_stream = true;
  auto r = w.Run({"fleet", "scan", "-i", inv});
  EXPECT_EQ(r.code, 1);
  const size_t clear = r.out.rfind("\x1b[2A\r\x1b[J");
  const size_t first = r.out.find("door-1 (COM1): serial");
  ASSERT_NE(clear, std::string::npos) << r.out;
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_LT(clear, first);
  EXPECT_EQ(r.out.find("\x1b[", first), std::string::npos);

  w.err_is_terminal = false;
  w.one_stream = false;
  r = w.Run({"fleet", "scan", "-i", inv});
  EXPECT_NE(r.out.find("door-5 (COM5): cannot be opened"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("door-5"), std::string::npos) << r.err;
}

TEST(FleetInventoryFileTest, TheFileAndOnlyAreCheckedBeforeAnyReaderIsTouched) {
  FleetWorld w;
  for (int p = 1; p <= 3; ++p) w.AddReader(p, "5A5A000" + std::to_string(p));
  const std::string inv = w.Inventory({1, 2, 3});
  struct Case {
    Strings args;
    int code;
    const char* says;  // in standard error
  };
  const Case cases[] = {
      {{"-i", w.Path("")}, 2, "is a folder, not an inventory file"},
      {{"-i", w.Path("missing.toml")}, 2, "missing.toml: No such file or directory"},
      {{"-i", inv, "--only", "door-4"}, 2, "--only: \"door-4\" is not in"},
  };
  for (const Case& c : cases) {
    Strings args = {"fleet", "scan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = w.Run(args);
    EXPECT_EQ(r.code, c.code) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    for (int p = 1; p <= 3; ++p) EXPECT_TRUE(w.Heard(p).empty()) << c.says;
  }
  // Each reader once, in the inventory's order, however --only lists them.
  const auto r = w.Run({"fleet", "scan", "-i", inv, "--only", "door-3,door-2,door-3", "--json"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["reader"], "door-2");
  EXPECT_EQ(lines[1]["reader"], "door-3");
}

// A port that does not open is named as the single commands name it.
TEST(FleetPortTest, APortThatDoesNotOpenIsNamedAsTheSingleCommandsNameIt) {
  FleetWorld w;
  w.AddReader(1, "5A5A0001");
  w.diagnose_port = [](int number, const std::string&) {
    return cli::PortProblem{cli::PortProblem::Kind::Held, {"minicom", 1234 + number}};
  };
  const auto r = w.Run({"fleet", "scan", "-i", w.Inventory({1, 5}), "--json"});
  EXPECT_EQ(r.code, 1);
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1]["error"], "cannot be opened: held by minicom (pid 1239)");
  EXPECT_EQ(lines[1]["port_problem"], "held");
  EXPECT_EQ(lines[1]["holder"]["pid"], 1239);
}

// The fleet takes its readers from the inventory: the single commands' port
// and capture options are refused with that reason, and not offered in help.
TEST(FleetOptionsTest, PortAndCaptureOptionsAreRefusedAndNotOffered) {
  FleetWorld w;
  w.AddReader(1, "5A5A0001");
  const std::string inv = w.Inventory({1});
  for (const Strings& more :
       {Strings{"--pcap", w.Path("a.pcapng")}, Strings{"--pcap-on-failure", w.Path("b.pcapng")},
        Strings{"--trace"}, Strings{"--com", "1"}}) {
    Strings args = {"fleet", "scan", "-i", inv};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = w.Run(args);
    EXPECT_EQ(r.code, 2) << more[0];
    EXPECT_NE(r.err.find("take their readers from the inventory"), std::string::npos) << r.err;
    EXPECT_TRUE(w.Heard(1).empty()) << more[0];
  }
  for (const Strings& help : {Strings{"fleet", "backup", "--help"}, Strings{"help", "fleet"}}) {
    const auto r = w.Run(help);
    EXPECT_EQ(r.code, 0);
    for (const char* refused : {"--com", "--device", "--settings", "--trace", "--pcap"})
      EXPECT_EQ(r.out.find(refused), std::string::npos) << help[1] << ": " << refused;
    EXPECT_NE(r.out.find("1 some reader failed"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tolvex
