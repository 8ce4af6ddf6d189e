// Backup, restore and clone in virtual time against emulated readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/backup_file.h"
#include "link/commands.h"
#include "link/hex_fields.h"
#include "tests/cli/cli_fixture.h"

namespace tolvex {
namespace {

using testing::At;
using testing::CliWorld;
using testing::SampleRecord;
using testing::TempFile;
using Strings = std::vector<std::string>;

// Parses a backup file from disk with cli::ReadBackup; the TempFile overload reads the file's main
// path.
cli::BackupContents ReadFile(const std::string& path) {
  std::ifstream in(path);
  return cli::ReadBackup(in);
}
cli::BackupContents ReadFile(const TempFile& f) {
  return ReadFile(f.path());
}

// One finger's read, as the bulk run sends it.
Strings ReadSequence(const std::string& n) {
  // Seven commands per finger, n being the six-digit finger number: the ID read, I00L0, four I00P
  // commands with suffixes 0 to 3, then I00L1. The reader-lost test below counts on the seven.
  return {"I00O" + n,       "I00L0",          "I00P" + n + "0", "I00P" + n + "1",
          "I00P" + n + "2", "I00P" + n + "3", "I00L1"};
}

TEST(BackupTest, WritesHeaderRecordsAndEndWithTheTemplatePauses) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n : {1, 3}) testing::StoreRecord(reader, SampleRecord(n));
  TempFile file("backup.jsonl");
  // Finger 2 is empty on the reader, but it is still read and written because --skip-blank is not
  // given, which makes three records.
  const auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-3"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("3 records"), std::string::npos) << r.out;

  // One probe and the version for the header, then each finger's sequence
  // with only the template's own pauses.
  Strings expected = {"I00B", "I00V"};
  for (const char* n : {"000001", "000002", "000003"})
    for (const auto& t : ReadSequence(n)) expected.push_back(t);
  EXPECT_EQ(w.Heard(1), expected);
  // Two 100 ms pauses come first, then 50 ms and three of 10 ms for each finger: 2 + 3 × 4 = 14 in
  // all, with no pause added between fingers.
  std::vector<uint32_t> pauses = {100, 100};
  for (int i = 0; i < 3; ++i)
    for (uint32_t ms : {50u, 10u, 10u, 10u}) pauses.push_back(ms);
  EXPECT_EQ(w.world.Pauses(10), pauses);

  const cli::BackupContents c = ReadFile(file);
  ASSERT_FALSE(c.fatal) << *c.fatal;
  EXPECT_EQ(c.header.serial, "1234ABCD");
  EXPECT_EQ(c.header.firmware, "03.60-01");
  EXPECT_EQ(c.header.created, "2026-12-15T06:00:00Z");
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.records[0].record, SampleRecord(1));
  EXPECT_EQ(c.records[2].record, SampleRecord(3));
  EXPECT_TRUE(c.problems.empty());
  EXPECT_TRUE(c.ended);
}

TEST(BackupTest, SkipBlankLeavesOutEmptySlots) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, SampleRecord(2));
  TempFile file("backup.jsonl");
  const auto r =
      w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-4", "--skip-blank", "--json"}));
  EXPECT_EQ(r.code, 0) << r.err;
  const cli::BackupContents c = ReadFile(file);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].record.number, 2);
  // JSON lines: one per finger, then the summary object.
  EXPECT_NE(r.out.find("{\"phase\":\"read\",\"finger\":1,\"status\":\"blank\"}"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"phase\":\"read\",\"finger\":2,\"status\":\"ok\"}"), std::string::npos);
  EXPECT_NE(r.out.find("\"read\":1,\"blank_skipped\":3"), std::string::npos) << r.out;
}

TEST(BackupTest, FingerFailingTwiceIsReportedAndTheRunGoesOn) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 4; ++n) testing::StoreRecord(reader, SampleRecord(n));
  w.Fault(1, emu::Fault::Kind::NoReply, "I00P0000022");  // block 2 of finger 2, every time
  TempFile file("backup.jsonl");
  const auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-4"}));
  // Exit code 1: the run reached its end, but a finger failed.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("finger 2: no good read in two attempts"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed: 2"), std::string::npos) << r.err;
  // Not every finger was read: the file goes beside the name, with its end line.
  EXPECT_FALSE(std::ifstream(file.path()).good());
  EXPECT_NE(r.err.find("what was read is in " + file.partial()), std::string::npos) << r.err;
  // The partial file holds fingers 1, 3 and 4, so finger 3 is the second record. It has an end
  // line because the run went on to the last finger.
  const cli::BackupContents c = ReadFile(file.partial());
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.records[1].record, SampleRecord(3));
  EXPECT_TRUE(c.ended);
  // Finger 2 was tried twice from its start, then a probe found the reader still there.
  const Strings heard = w.Heard(1);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "I00O000002"), 2);
  // Two probes: the one at the start and the one made after finger 2's second failure.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "I00B"), 2);
}

TEST(BackupTest, ShortBlockIsReadAgainAndNeverWritten) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, SampleRecord(2));
  emu::Fault f;
  f.kind = emu::Fault::Kind::WrongLength;
  f.command = "I00P0000022";
  // Ten characters short on the first block 2 read. The finger is then read again from its ID
  // command, so I00O000002 is heard twice and the record written is whole.
  f.length_delta = -10;
  f.times = 1;  // cut short once, whole the second time
  reader.faults.push_back(f);
  TempFile file("backup.jsonl");
  const auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "2"}));
  EXPECT_EQ(r.code, 0) << r.err;
  const cli::BackupContents c = ReadFile(file);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].record, SampleRecord(2));
  const Strings heard = w.Heard(1);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "I00O000002"), 2);
}

TEST(BackupTest, ReaderLostMidwayKeepsEveryCompletedRecord) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 10; ++n) testing::StoreRecord(reader, SampleRecord(n));
  // Silent from the fourth finger's ID read on: 1 probe, then 3 fingers.
  w.Fault(1, emu::Fault::Kind::NoReply, "", 2 + 3 * 7);
  TempFile file("backup.jsonl");
  const auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-10"}));
  EXPECT_EQ(r.code, 1);
  // Losing the reader stops the run with exit code 1; the partial file keeps fingers 1 to 3 and
  // has no end line.
  EXPECT_NE(r.err.find("the reader stopped answering"), std::string::npos) << r.err;
  const cli::BackupContents c = ReadFile(file.partial());
  ASSERT_FALSE(c.fatal);
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.records[2].record, SampleRecord(3));
  EXPECT_FALSE(c.ended);
  // Finger 5 and on were never asked for.
  for (const auto& t : w.Heard(1)) EXPECT_EQ(t.find("000005"), std::string::npos) << t;
}

TEST(BackupTest, InterruptedBackupLeavesAReadableFile) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 20; ++n) testing::StoreRecord(reader, SampleRecord(n));
  w.StopAt(1000);  // a few fingers in
  TempFile file("backup.jsonl");
  const auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-20"}));
  // 130 follows the shell convention of 128 plus SIGINT's number, 2.
  EXPECT_EQ(r.code, 130);
  const cli::BackupContents c = ReadFile(file.partial());
  ASSERT_FALSE(c.fatal);
  ASSERT_GE(c.records.size(), 2u);
  ASSERT_LT(c.records.size(), 20u);
  // The records kept are a gapless prefix, fingers 1 to k in order, and no port is left open.
  for (size_t i = 0; i < c.records.size(); ++i)
    EXPECT_EQ(c.records[i].record, SampleRecord(int(i) + 1));
  EXPECT_FALSE(c.ended);
  EXPECT_TRUE(w.ports.AllClosed());
}

TEST(BackupTest, ProgressOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    CliWorld w;
    w.AddReader(1);
    // err_is_terminal decides whether progress is drawn; when it is false, stderr must stay empty
    // on success.
    w.err_is_terminal = terminal;
    TempFile file("backup.jsonl");
    const auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-3"}));
    EXPECT_EQ(r.code, 0);
    if (!terminal) {
      EXPECT_TRUE(r.err.empty()) << r.err;
      continue;
    }
    // Each progress line starts with a carriage return and the ANSI erase-to-end-of-line sequence,
    // so each update overwrites the last. The count is fingers done so far: 0 before finger 1.
    EXPECT_NE(r.err.find("\r\x1b[Kreading 0/3, finger 1\r"), std::string::npos) << r.err;
    // After the first finger: the rate and the time left, from the virtual clock.
    EXPECT_NE(r.err.find("reading 2/3, finger 3, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" fingers/s, "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");  // the line is cleared at the end
  }
}

TEST(BackupTest, AnEarlierFileSurvivesARunThatReachesNoReader) {
  CliWorld w;
  TempFile file("earlier.jsonl");
  file.Write("earlier backup\n");
  // No reader is attached to COM1, so the run ends with exit code 3. The earlier file is left as
  // it was, by backup and by template get alike.
  EXPECT_EQ(w.Run(At(1, {"backup", "-o", file.path()})).code, 3);  // no COM1
  EXPECT_EQ(file.Read(), "earlier backup\n");
  EXPECT_EQ(w.Run(At(1, {"template", "get", "1", "-o", file.path()})).code, 3);
  EXPECT_EQ(file.Read(), "earlier backup\n");
  TempFile fresh("fresh.jsonl");
  EXPECT_EQ(w.Run(At(1, {"backup", "-o", fresh.path()})).code, 3);
  EXPECT_FALSE(std::ifstream(fresh.path()).good());  // no empty file left behind
}

TEST(BackupTest, BadRangeOrUnwritableFileTouchesNothing) {
  TempFile file("refused.jsonl");
  const std::string missing_dir = file.path() + ".missing/b.jsonl";
  // Each case is refused with exit code 2 before the port is opened and before any output file,
  // partial file or directory is created.
  for (const Strings& args : {Strings{"backup", "-o", missing_dir},
                              Strings{"backup", "-o", file.path(), "--fingers", "0-5"},
                              Strings{"backup", "-o", file.path(), "--fingers", "5-1"},
                              Strings{"backup", "-o", file.path(), "--fingers", "1-2000"},
                              Strings{"backup", "-o", file.path(), "--fingers", "a"}}) {
    SCOPED_TRACE(args.back());
    CliWorld w;
    w.AddReader(1);
    const auto r = w.Run(At(1, args));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
    for (const std::string& made : {file.path(), file.partial(), missing_dir})
      EXPECT_FALSE(std::filesystem::exists(made)) << made;
  }
}

// The client the bulk runs read through: a block reply that comes after the
// limit is waiting when the next block is asked for, and must not pass as
// that block's reply. (A reply up to about 300 ms late is already dropped by
// the client's wait for a quiet line; this one comes after that wait.)
TEST(ReaderClientTest, ALateBlockReplyIsNeverTakenForTheNextBlock) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, SampleRecord(2));
  emu::Fault late;
  late.kind = emu::Fault::Kind::Delay;
  late.command = "I00P0000021";
  late.times = 1;
  // Block 1's reply is held back 700 ms once, past the client's wait, so the first Exchange fails.
  late.delay_ms = 700;
  reader.faults.push_back(late);
  ReaderClient client(w.ports, w.world, w.world);
  ASSERT_TRUE(client.Open(1, "19200,e,8,1"));
  EXPECT_FALSE(client.Exchange("I00P0000021"));
  // 900 ms covers the 700 ms delay and the reply's own time on the line.
  w.world.Sleep(900);
  // Block 1's reply (about 150 ms long) has come in whole and waits unread.
  ASSERT_GT(w.ports.Line(1).Waiting(), 250u);
  // The last byte arrived no later than now, so nothing is still coming in when block 2 is asked
  // for.
  ASSERT_LE(w.ports.Line(1).LastArrivalUs(), w.world.NowUs());
  ASSERT_TRUE(client.Exchange("I00P0000022"));
  // Block 2 on the wire is blocks[1], the list being zero-based. The reply's field must hold it,
  // not block 1's stale reply.
  EXPECT_EQ(cmd::TemplateBlockField(client.LastReply()), SampleRecord(2).blocks[1]);
}

// A backup text with a header but no end line; each record line is appended as given, damaged ones
// included.
std::string BackupText(const std::vector<std::string>& records) {
  std::string text =
      cli::HeaderLine({"1234ABCD", "01", "03.60-01", "COM1", "19200,e,8,1", "now"}) + "\n";
  for (const auto& r : records) text += r + "\n";
  return text;
}

TEST(RestoreTest, WritesEachRecordAndVerifies) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  TempFile file("restore.jsonl");
  file.Write(BackupText({cli::RecordLine(SampleRecord(4)), cli::RecordLine(SampleRecord(900))}));
  const auto r = w.Run(At(1, {"restore", file.path(), "--verify"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 of 2 records written, 2 verified"), std::string::npos) << r.out;
  for (int n : {4, 900}) {
    const FingerRecord s = SampleRecord(n);
    // Record n sits at index n - 1, and the finger ID is stored with its hex bytes reversed.
    EXPECT_EQ(reader.state.records[size_t(n - 1)].blocks, s.blocks);
    EXPECT_EQ(reader.state.records[size_t(n - 1)].finger_id, ReverseHexBytes(s.finger_id));
  }
  const Strings heard = w.Heard(1);
  // The write of finger 4: the template, then its finger ID; then the read back.
  const auto first = std::find(heard.begin(), heard.end(), "I00L0");
  ASSERT_NE(first, heard.end());
  EXPECT_EQ(first[1], "I00P0000041" + SampleRecord(4).blocks[0]);
  EXPECT_EQ(first[4], "I00L1");
  EXPECT_EQ(first[5], "I01O0000040" + ReverseHexBytes(SampleRecord(4).finger_id));
  EXPECT_EQ(first[6], "I00O000004");
  // Nothing deletes a record.
  for (const auto& t : heard) EXPECT_NE(t.rfind("I00N", 0), 0u) << t;
}

TEST(RestoreTest, DamagedFileWritesOnlyTheGoodRecords) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  FingerRecord short_block = SampleRecord(2);
  short_block.blocks[1].pop_back();
  FingerRecord bad_digit = SampleRecord(3);
  bad_digit.blocks[2][17] = 'G';
  FingerRecord bad_id = SampleRecord(5);
  bad_id.finger_id = "0123";
  const std::string truncated = cli::RecordLine(SampleRecord(7)).substr(0, 300);
  TempFile file("damaged.jsonl");
  file.Write(BackupText({cli::RecordLine(SampleRecord(1)), cli::RecordLine(short_block),
                         cli::RecordLine(bad_digit), "{\"type\":\"finger\",\"finger\":1001}",
                         cli::RecordLine(bad_id), cli::RecordLine(SampleRecord(6)), truncated}));
  const auto r = w.Run(At(1, {"restore", file.path()}));
  // Any refused line makes the exit code 2, yet the good records, fingers 1 and 6, are still
  // written.
  EXPECT_EQ(r.code, 2);
  // Block numbers in messages count from 1, so blocks[1] is reported as block 2.
  for (const char* message : {"line 3: finger 2: block 2 is not 256 hex characters",
                              "line 4: finger 3: block 3 is not 256 hex characters",
                              "line 5: finger number 1001 is outside 1..1000",
                              "line 6: finger 5: finger_id is not 16 hex characters",
                              "line 8: not a JSON object (malformed or truncated)"})
    EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
  EXPECT_EQ(reader.state.records[0].blocks, SampleRecord(1).blocks);
  EXPECT_EQ(reader.state.records[5].blocks, SampleRecord(6).blocks);
  // No command carries the number of a refused finger.
  for (const auto& t : w.Heard(1)) {
    for (const char* n : {"000002", "000003", "000005", "000007"})
      EXPECT_EQ(t.find(n), std::string::npos) << t;
  }
}

TEST(RestoreTest, UnusableFileWritesNothing) {
  // Each file is refused as a whole with exit code 2 and the port is never opened: an empty file,
  // a record in place of the header, format version 2, and a first line that is not JSON.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"", "no backup header"},
      {cli::RecordLine(SampleRecord(1)) + "\n", "not a tolvex-backup header"},
      {"{\"type\":\"header\",\"format\":\"tolvex-backup\",\"format_version\":2}\n" +
           cli::RecordLine(SampleRecord(1)) + "\n",
       "another format version (2)"},
      {"garbage\n", "line 1: not a JSON object"},
  };
  for (const auto& [text, message] : files) {
    CliWorld w;
    w.AddReader(1);
    TempFile file("unusable.jsonl");
    file.Write(text);
    const auto r = w.Run(At(1, {"restore", file.path()}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
  }
}

TEST(RestoreTest, FingersOptionPicksRecordsAndVerifyCatchesADifference) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  TempFile file("restore.jsonl");
  file.Write(BackupText({cli::RecordLine(SampleRecord(1)), cli::RecordLine(SampleRecord(2)),
                         cli::RecordLine(SampleRecord(3))}));
  // The finger ID of finger 3 reads back two characters short, so that the
  // checksum pair takes their place: 16 hex characters, and the wrong ones.
  emu::Fault f;
  f.kind = emu::Fault::Kind::WrongLength;
  f.command = "I00O000003";
  f.length_delta = -2;
  reader.faults.push_back(f);
  const auto r = w.Run(At(1, {"restore", file.path(), "--fingers", "2-3", "--verify", "--json"}));
  // A verify mismatch gives exit code 1.
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  // Finger 1 lies outside 2-3, so it keeps the zeros of a slot that was never written.
  EXPECT_EQ(reader.state.records[0].blocks[0], std::string(256, '0'));  // finger 1 left alone
  EXPECT_EQ(reader.state.records[1].blocks, SampleRecord(2).blocks);
  EXPECT_NE(r.out.find("{\"phase\":\"write\",\"finger\":2,\"status\":\"verified\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"phase\":\"write\",\"finger\":3,\"status\":\"mismatch\","),
            std::string::npos)
      << r.out;
  // A finger is verified or mismatched, and the counts say the same.
  EXPECT_NE(r.out.find("\"verified\":1,\"mismatched\":[3]"), std::string::npos) << r.out;
}

TEST(CloneTest, RecordsOfTheSourceMatchOnTheDestination) {
  CliWorld w;
  emu::ReaderEmulator& source = w.AddReader(1);
  emu::ReaderEmulator& dest = w.AddReader(2, 11);  // another reader at 115200,e,8,1
  dest.state.serial = "5A5A0002";
  for (int n : {1, 2, 5}) testing::StoreRecord(source, SampleRecord(n));
  const auto r = w.Run(
      {"clone", "--from", "COM1", "--to", "COM2", "--fingers", "1-6", "--skip-blank", "--verify"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("clone COM1 -> COM2: 3 records read, 3 written"), std::string::npos)
      << r.out;
  // All six slots match. The blank ones match because the destination's slots are blank too and
  // were left alone.
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(dest.state.records[size_t(n - 1)].blocks, source.state.records[size_t(n - 1)].blocks)
        << n;
    EXPECT_EQ(dest.state.records[size_t(n - 1)].finger_id,
              source.state.records[size_t(n - 1)].finger_id)
        << n;
  }
  // Blank slots were not written to the destination.
  for (const auto& t : w.Heard(2)) EXPECT_EQ(t.find("0000031"), std::string::npos) << t;
  // The destination port was last opened at its own 115200,e,8,1.
  EXPECT_EQ(w.ports.Line(2).OpenedWith().back(), "115200,e,8,1");
}

TEST(CloneTest, SamePortOrBadPortIsBadInput) {
  CliWorld w;
  w.AddReader(1);
  // A port named without COM, COM17, and --com given with clone are each refused with exit code 2
  // before COM1 is opened.
  EXPECT_EQ(w.Run({"clone", "--from", "COM1", "--to", "1"}).code, 2);
  EXPECT_EQ(w.Run({"clone", "--from", "COM1", "--to", "COM17"}).code, 2);
  EXPECT_EQ(w.Run({"clone", "--from", "COM1", "--to", "COM2", "--com", "1"}).code, 2);
  EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
}

}  // namespace
}  // namespace tolvex
