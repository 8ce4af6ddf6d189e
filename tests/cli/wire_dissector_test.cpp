// The Wireshark dissector (packaging/wireshark/tolvex.lua) run by Wireshark's
// own engine, tshark, over traces that `tolvex --pcap` wrote in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "tests/cli/cli_fixture.h"
#include "tests/support/pcapng_reader.h"
#include "tests/support/scripted_peer.h"

namespace tolvex {
namespace {

using testing::CliWorld;
using testing::TempFile;
using Strings = std::vector<std::string>;

Strings At1(Strings args) {
  args.insert(args.end(), {"--com", "1", "--settings", "19200,e,8,1"});
  return args;
}

// tshark's field output for the packets the display filter keeps: one line
// per packet, the fields separated by "|". Two passes, as Wireshark's window
// makes: a request and the pieces of a reply then point at what follows them.
Strings Tshark(const std::string& file, const std::string& filter, const Strings& fields) {
  std::string command = "timeout 60 tshark -2 -X lua_script:" TOLVEX_DISSECTOR " -r '" + file +
                        "' -Y '" + filter + "' -T fields -E separator='|' -E occurrence=a";
  for (const std::string& f : fields) command += " -e " + f;
  command += " 2>&1";
  Strings lines;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::string all;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) all.append(buf.data(), n);
    pclose(p);
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);)
      if (l.find("Running as user") == std::string::npos) lines.push_back(l);
  }
  return lines;
}

class DissectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tshark --version >/dev/null 2>&1") != 0)
      FAIL() << "tshark is missing: scripts/lib/deps.sh installs it (Debian tshark)";
  }
};

TEST_F(DissectorTest, CommandsSerialNumberAndTemplateBlocks) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, testing::SampleRecord(5));
  TempFile info("info.pcapng"), tpl("template.pcapng"), out("template.txt");
  ASSERT_EQ(w.Run(At1({"info", "--pcap", info.path()})).code, 0);
  ASSERT_EQ(w.Run(At1({"template", "get", "5", "-o", out.path(), "--pcap", tpl.path(),
                       "--trace-templates"}))
                .code,
            0);

  // Requests carry the command; the probe's reply the serial number.
  EXPECT_EQ(Tshark(info.path(), "tolvex", {"tolvex.direction", "tolvex.command", "tolvex.serial"}),
            (Strings{"request|I00B|", "reply|I00B|1234ABCD", "request|I00V|", "reply|I00V|",
                     "request|I00A|", "reply|I00A|"}));
  EXPECT_EQ(Tshark(info.path(), "tolvex.version", {"tolvex.version"}).size(), 1u);

  // The template read: opening, block 0 (the header), blocks 1..3, close.
  EXPECT_EQ(Tshark(tpl.path(), "tolvex.direction == \"request\"",
                   {"tolvex.command", "tolvex.finger", "tolvex.block"}),
            (Strings{"I00L0||", "I00P0000050|5|0", "I00P0000051|5|1", "I00P0000052|5|2",
                     "I00P0000053|5|3", "I00L1||"}));
  const Strings data = Tshark(tpl.path(), "tolvex.block_data && tolvex.direction == \"reply\"",
                              {"tolvex.block", "tolvex.block_data"});
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], "1|" + testing::SampleRecord(5).blocks[0]);
}

// Without --trace-templates the blocks are hidden: the dissector says so and
// raises no checksum warning for them.
TEST_F(DissectorTest, HiddenTemplateDataIsShownAsSuchNotAsAChecksumError) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, testing::SampleRecord(5));
  TempFile pcap("hidden.pcapng"), out("backup.jsonl");
  ASSERT_EQ(w.Run(At1({"backup", "-o", out.path(), "--fingers", "5", "--pcap", pcap.path()})).code,
            0);
  EXPECT_TRUE(Tshark(pcap.path(), "tolvex.expert.wrong_pair", {"frame.number"}).empty());
  // The finger ID's reply and the three blocks' (block 0's reply is a bare
  // acknowledgement, and stays).
  EXPECT_EQ(Tshark(pcap.path(), "tolvex.redacted", {"tolvex.direction"}),
            (Strings{"reply", "reply", "reply", "reply"}));
  const Strings comments = Tshark(pcap.path(), "tolvex.redacted", {"frame.comment"});
  for (const std::string& c : comments)
    EXPECT_NE(c.find("template data hidden"), std::string::npos) << c;
  // The probe's serial number is no template: it stays.
  EXPECT_EQ(Tshark(pcap.path(), "tolvex.serial", {"tolvex.serial"}), (Strings{"1234ABCD"}));
}

TEST_F(DissectorTest, AWrongPairAndAShortReplyAreExpertWarnings) {
  CliWorld w;
  w.AddReader(1);
  w.Fault(1, emu::Fault::Kind::BadChecksum, "I00B", 0, 1);
  TempFile bad("wrong_pair.pcapng");
  ASSERT_EQ(w.Run(At1({"info", "--pcap", bad.path()})).code, 0);
  // Only the first probe's reply is wrong; the second attempt is fine.
  EXPECT_EQ(
      Tshark(bad.path(), "tolvex.expert.wrong_pair", {"frame.number", "tolvex.checksum.good"}),
      (Strings{"2|0"}));
  // The one warning of the trace (every packet comment is an expert note too).
  EXPECT_EQ(Tshark(bad.path(), "_ws.expert.severity == 0x600000", {"frame.number"}),
            (Strings{"2"}));

  CliWorld s;
  testing::ScriptedPeer peer;
  peer.fallback = [](const std::string&) { return testing::ScriptedPeer::Response{"\n\r"}; };
  s.ports.Attach(1, &peer);
  TempFile shrt("too_short.pcapng");
  s.Run(At1({"info", "--pcap", shrt.path()}));
  // Both probes, each with its verdict in the packet comment.
  const Strings short_replies =
      Tshark(shrt.path(), "tolvex.expert.too_short", {"frame.number", "frame.comment"});
  ASSERT_EQ(short_replies.size(), 2u);
  EXPECT_EQ(short_replies[0].rfind("2|too short, reply in ", 0), 0u) << short_replies[0];
  EXPECT_EQ(short_replies[1].rfind("4|too short, reply in ", 0), 0u) << short_replies[1];
}

// A request that got no reply has only its comment to show it: it is a
// warning too, so that the expert filter finds it.
TEST_F(DissectorTest, ARequestWithoutAReplyIsAnExpertWarning) {
  CliWorld s;
  testing::ScriptedPeer peer;
  peer.fallback = [](const std::string&) { return testing::ScriptedPeer::Response{""}; };
  s.ports.Attach(1, &peer);
  TempFile silent("no_reply.pcapng");
  s.Run(At1({"info", "--pcap", silent.path()}));
  const Strings warned =
      Tshark(silent.path(), "tolvex.expert.no_reply", {"frame.number", "tolvex.command"});
  ASSERT_EQ(warned.size(), 2u);  // both probes
  EXPECT_EQ(warned[0], "1|I00B");
  EXPECT_EQ(Tshark(silent.path(), "_ws.expert.severity == warning", {"frame.number"}).size(), 2u);
}

TEST_F(DissectorTest, AReplyInPiecesIsJoinedAndPairedWithItsRequest) {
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
  const testing::PcapngFile f = testing::ReadPcapng(file.path());
  ASSERT_GE(f.packets.size(), 5u);
  const uint64_t us = f.packets[4].ts_us - f.packets[0].ts_us;
  EXPECT_GT(us, 12'000u);  // three gaps of 4 ms, and the request's own bytes
  char time[32];
  std::snprintf(time, sizeof time, "%u.%06u000", unsigned(us / 1'000'000),
                unsigned(us % 1'000'000));
  // Frames 2..5 carry the pieces; 5 completes the reply, names its request
  // (frame 1) and the time since it, and the pieces point at it.
  EXPECT_EQ(Tshark(file.path(), "frame.number <= 5",
                   {"frame.number", "tolvex.direction", "tolvex.serial", "tolvex.request_in",
                    "tolvex.fragment.reply_in", "tolvex.time"}),
            (Strings{"1|request||||", "2|reply fragment|||5|", "3|reply fragment|||5|",
                     "4|reply fragment|||5|", "5|reply|1234ABCD|1||" + std::string(time)}));
}

}  // namespace
}  // namespace tolvex
