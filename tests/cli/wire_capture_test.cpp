// --pcap and --pcap-on-failure: what the wire trace holds, read back block by
// block, in virtual time against the emulated reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/cli/cli_fixture.h"
#include "tests/support/pcapng_reader.h"

namespace tolvex {
namespace {

using testing::CliWorld;
using testing::PcapngFile;
using testing::ReadPcapng;
using testing::TempFile;
using Strings = std::vector<std::string>;

Strings At1(Strings args) {
  args.insert(args.end(), {"--com", "1", "--settings", "19200,e,8,1"});
  return args;
}

// Builds a request or reply frame: the start byte, the text, two uppercase hex digits of the XOR
// of the start byte and every text byte, then CR. For example, Frame('\t', "A") XORs 0x09 with
// 0x41 to get 0x48, giving "\tA48\r".
std::string Frame(char start, const std::string& text) {
  uint8_t x = uint8_t(start);
  for (char c : text) x ^= uint8_t(c);
  char pair[3];
  // The XOR fits in one byte, so "%02X" always writes exactly two digits, and the buffer of 3 also
  // holds the terminating NUL.
  std::snprintf(pair, sizeof pair, "%02X", x);
  return std::string(1, start) + text + pair + "\r";
}

// The comments of a file: one per exchange, on its last packet.
Strings Comments(const PcapngFile& f) {
  // Packets keep their file order, so element 0 is the first exchange's verdict, the probe's in
  // the verdict table below.
  Strings out;
  for (const auto& p : f.packets)
    if (!p.comment.empty()) out.push_back(p.comment);
  return out;
}

TEST(PcapTest, EachRequestAndReplyWithDirectionTimeAndVerdict) {
  CliWorld w;
  w.AddReader(1);
  TempFile file("info.pcapng");
  const auto r = w.Run(At1({"info", "--pcap", file.path()}));
  ASSERT_EQ(r.code, 0) << r.err;
  const PcapngFile f = ReadPcapng(file.path());
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.application.rfind("tolvex ", 0), 0u);
  ASSERT_EQ(f.interfaces.size(), 1u);
  EXPECT_EQ(f.interfaces[0].link_type, 147);
  EXPECT_EQ(f.interfaces[0].name, "COM1");
  EXPECT_EQ(f.interfaces[0].description, "COM1 at 19200,e,8,1");

  // Probe, version, mode: a request then its reply, each whole.
  ASSERT_EQ(f.packets.size(), 6u);
  const Strings commands = {"I00B", "I00V", "I00A"};
  for (size_t i = 0; i < 3; ++i) {
    const auto& req = f.packets[2 * i];
    const auto& rep = f.packets[2 * i + 1];
    EXPECT_TRUE(req.outbound());
    // Bits 0 and 1 of a pcapng packet's flags give its direction: 2 means outbound, 1 means
    // inbound.
    EXPECT_EQ(req.flags & 3, 2u);
    EXPECT_EQ(req.bytes, Frame('\t', commands[i]));
    EXPECT_EQ(rep.flags & 3, 1u);
    EXPECT_EQ(rep.bytes.front(), '\n');
    EXPECT_EQ(req.comment, "");
    EXPECT_EQ(rep.comment.rfind("accepted, reply in ", 0), 0u) << rep.comment;
    EXPECT_GT(rep.ts_us, req.ts_us);
  }
  // The first reply is checked whole, not only by its first byte: it is the probe's reply,
  // carrying the serial number.
  EXPECT_EQ(f.packets[1].bytes, Frame('\n', "B01,1234ABCD"));
  // Microseconds since 1970, from the run's wall time.
  EXPECT_GE(f.packets[0].ts_us, w.epoch_us);
  // The ten-second bound leaves room for the virtual time the run spends before its first request.
  EXPECT_LT(f.packets[0].ts_us, w.epoch_us + 10'000'000);
}

TEST(PcapTest, AReplyHandedOverInPiecesIsOnePacketPerPiece) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  emu::Fault split;
  split.kind = emu::Fault::Kind::Split;
  split.command = "I00B";
  split.split_bytes = 5;
  split.gap_ms = 4;
  reader.faults.push_back(split);
  TempFile file("split.pcapng");
  ASSERT_EQ(w.Run(At1({"info", "--pcap", file.path()})).code, 0);
  const PcapngFile f = ReadPcapng(file.path());
  ASSERT_EQ(f.error, "");
  ASSERT_GE(f.packets.size(), 5u);
  // 16 bytes in pieces of 5: 5, 5, 5, 1, the verdict on the last only.
  std::string reply;
  // Packet 0 is the probe request, so packets 1 to 4 are the four pieces of its reply.
  for (size_t i = 1; i <= 4; ++i) {
    EXPECT_FALSE(f.packets[i].outbound());
    reply += f.packets[i].bytes;
    EXPECT_EQ(f.packets[i].comment.empty(), i < 4) << i;
    if (i > 1) {
      // Each piece after the first comes at least gap_ms, which is 4 ms or 4000 µs, after the one
      // before it.
      EXPECT_GE(f.packets[i].ts_us - f.packets[i - 1].ts_us, 4000u);
    }
  }
  EXPECT_EQ(reply, Frame('\n', "B01,1234ABCD"));
  // Packet 5 is the next request, which shows the reply took exactly four packets.
  EXPECT_TRUE(f.packets[5].outbound());
}

struct VerdictCase {
  const char* name;
  std::optional<emu::Fault::Kind> fault;
  const char* comment;  // how the probe's comment begins
};

class PcapVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(PcapVerdict, TheProbesCommentNamesIt) {
  const VerdictCase& c = GetParam();
  CliWorld w;
  w.AddReader(1);
  if (c.fault) w.Fault(1, *c.fault, "I00B", 0, 1);
  TempFile file("verdict.pcapng");
  // The exit code goes unchecked because a faulted probe may fail the run; only the written trace
  // matters here.
  w.Run(At1({"info", "--pcap", file.path()}));
  const Strings comments = Comments(ReadPcapng(file.path()));
  ASSERT_FALSE(comments.empty());
  EXPECT_EQ(comments[0].rfind(c.comment, 0), 0u) << comments[0];
  // Every verdict, faulted or not, ends its text with the time spent out of the 200 ms allowed.
  EXPECT_NE(comments[0].find(" ms of 200 ms"), std::string::npos) << comments[0];
}

// Each case's name becomes its test name through the lambda at the end. A reply one byte too long
// yields "wrong length", while bytes that form no frame count as no reply.
INSTANTIATE_TEST_SUITE_P(
    Table, PcapVerdict,
    ::testing::Values(VerdictCase{"accepted", std::nullopt, "accepted, reply in "},
                      VerdictCase{"wrong_pair", emu::Fault::Kind::BadChecksum,
                                  "wrong pair, reply in "},
                      VerdictCase{"wrong_length", emu::Fault::Kind::WrongLength,
                                  "wrong length for the command (17 bytes, needs 16), reply in "},
                      VerdictCase{"no_reply", emu::Fault::Kind::NoReply, "no reply, waited 20"},
                      VerdictCase{"stray_byte", emu::Fault::Kind::StrayByte,
                                  "no reply (17 bytes that made no frame), waited "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcapOnFailureTest, NothingWrittenWhenTheRunSucceeds) {
  CliWorld w;
  w.AddReader(1);
  TempFile file("ok.pcapng");
  const auto r = w.Run(At1({"info", "--pcap-on-failure", file.path()}));
  EXPECT_EQ(r.code, 0);
  // With --pcap-on-failure, a run that succeeds must leave no trace file at all.
  EXPECT_FALSE(std::filesystem::exists(file.path()));
}

TEST(PcapOnFailureTest, AFailedRunLeavesItsLast64Exchanges) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  // Twenty stored records make the backup run past 64 exchanges, so the trace must drop its
  // earliest ones.
  for (int n = 1; n <= 20; ++n) testing::StoreRecord(reader, testing::SampleRecord(n));
  // Finger 16's ID read goes unanswered twice: the backup fails there.
  w.Fault(1, emu::Fault::Kind::NoReply, "I00O", 15, 2);
  TempFile file("failed.pcapng");
  TempFile backup("failed.backup");
  const auto r = w.Run(
      At1({"backup", "-o", backup.path(), "--fingers", "1-20", "--pcap-on-failure", file.path()}));
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("the last 64 exchanges are in " + file.path()), std::string::npos) << r.err;
  // Only the final file may remain; the ".part" path must be gone.
  EXPECT_FALSE(std::filesystem::exists(file.path() + ".part"));
  const PcapngFile f = ReadPcapng(file.path());
  ASSERT_EQ(f.error, "");
  // One comment per exchange, so 64 comments means exactly the last 64 exchanges were kept.
  EXPECT_EQ(Comments(f).size(), 64u);
  // The last exchange is the run's last: finger 20's template close.
  ASSERT_GE(f.packets.size(), 2u);
  // The last packet is the close's reply, so the second-to-last packet is its request.
  EXPECT_EQ(f.packets[f.packets.size() - 2].bytes, Frame('\t', "I00L1"));
  // The two unanswered reads of finger 16 are among them.
  int unanswered = 0;
  for (const auto& c : Comments(f)) unanswered += c.rfind("no reply", 0) == 0;
  EXPECT_EQ(unanswered, 2);
}

TEST(PcapTest, AFileThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  CliWorld w;
  w.AddReader(1);
  const auto r = w.Run(At1({"info", "--pcap", "/nonexistent-dir/x.pcapng"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot write the trace file /nonexistent-dir/x.pcapng"), std::string::npos);
  // The reader heard nothing, which proves the trace file is checked before any byte goes on the
  // line.
  EXPECT_TRUE(w.Heard(1).empty());
}

}  // namespace
}  // namespace tolvex
