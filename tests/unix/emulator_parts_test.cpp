// The pieces of tolvex-emulator that need no pseudo-terminal: its command
// line, fault texts, control lines, output pacing, trace lines and port link.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emulator/enrolment.h"
#include "emulator/pty/control.h"
#include "emulator/pty/fault_text.h"
#include "emulator/pty/options.h"
#include "emulator/pty/output_schedule.h"
#include "emulator/pty/port_link.h"
#include "emulator/pty/trace_line.h"
#include "tests/unix/pty_support.h"

namespace tolvex::emu {
namespace {

namespace fs = std::filesystem;
using K = Fault::Kind;

TEST(EmulatorFaultText, ReadsKindCommandAndSettings) {
  std::string error;
  // The text is a kind, then a colon and the command it applies to, then comma-separated
  // name=value settings; gap=30 lands in gap_ms and bytes=4 in split_bytes.
  auto f = ParseFaultText("split:I00B,bytes=4,gap=30,skip=2,times=1", error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->kind, K::Split);
  EXPECT_EQ(f->command, "I00B");
  EXPECT_EQ(f->split_bytes, 4);
  EXPECT_EQ(f->gap_ms, 30u);
  EXPECT_EQ(f->skip, 2);
  EXPECT_EQ(f->times, 1);

  struct Case {
    const char* text;
    K kind;
    const char* command;
  };
  // Each of these kinds is read from its name alone, with no settings; "garbage" has no colon at
  // all and parses with an empty command.
  for (const Case& c :
       {Case{"noreply:I00A", K::NoReply, "I00A"}, Case{"garbage", K::Garbage, ""},
        Case{"badsum:I00P", K::BadChecksum, "I00P"}, Case{"baddigits:I00B", K::BadDigits, "I00B"},
        Case{"vanish:I00F", K::Vanish, "I00F"}}) {
    f = ParseFaultText(c.text, error);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->kind, c.kind) << c.text;
    EXPECT_EQ(f->command, c.command) << c.text;
  }
  // The byte setting is read as hex, so "A5" gives 0xA5.
  f = ParseFaultText("stray:I00B,byte=A5", error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->stray_byte, 0xA5);
  // delta may be negative; the parsed value keeps its sign.
  f = ParseFaultText("length:I00B,delta=-2", error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length_delta, -2);
  f = ParseFaultText("delay:I00B,ms=250", error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->delay_ms, 250u);
}

TEST(EmulatorFaultText, RefusesWhatItCannotRead) {
  // Each text fails for its own reason: empty, an unknown kind, a zero or non-numeric byte count,
  // an unknown setting name, a byte value wider than one byte, and a text with no colon. Every
  // refusal must also leave a message in error.
  for (const char* text : {"", "silence:I00A", "split:I00B,bytes=0", "split:I00B,bytes=x",
                           "noreply:I00A,color=red", "stray:I00B,byte=1FF", "delay,ms"}) {
    std::string error;
    EXPECT_FALSE(ParseFaultText(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Puts a program name in front so ParseOptions sees an argv laid out as on a real command line;
// args is taken by value, so the caller's list is left as it was.
std::optional<Options> Parse(std::vector<const char*> args, std::string& error) {
  args.insert(args.begin(), "tolvex-emulator");
  return ParseOptions(int(args.size()), args.data(), error);
}

TEST(EmulatorOptions, StartStateReachesTheReader) {
  std::string error;
  const auto o = Parse({"--com",
                        "7",
                        "--ports-dir=/x/ports",
                        "--serial",
                        "5A5A0001",
                        "--address",
                        "42",
                        "--version",
                        "04.01-02",
                        "--mode",
                        "112",
                        "--settings-index",
                        "13",
                        "--trace",
                        "/x/t",
                        "--control",
                        "/x/c",
                        "--fault",
                        "noreply:I00A",
                        "--processing-delay-us",
                        "2500",
                        "--records",
                        "2-3,17"},
                       error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->com, 7);
  EXPECT_EQ(o->ports_dir, "/x/ports");
  EXPECT_EQ(o->trace_path, "/x/t");
  EXPECT_EQ(o->control_path, "/x/c");
  // Options alone hold only the paths and port number; the reader's start state appears only after
  // ApplyTo copies it into a ReaderEmulator.
  ReaderEmulator reader;
  o->ApplyTo(reader);
  EXPECT_EQ(reader.state.serial, "5A5A0001");
  EXPECT_EQ(reader.state.address, 42);
  EXPECT_EQ(reader.state.version, "04.01-02");
  // The three digits of --mode 112 go one each to mode, wiegand and rs485, in that order.
  EXPECT_EQ(reader.state.mode, 1);
  EXPECT_EQ(reader.state.wiegand, 1);
  EXPECT_EQ(reader.state.rs485, 2);
  EXPECT_EQ(reader.state.settings_index, 13);
  // Settings index 13 selects 230400 baud, even parity, 8 data bits, 1 stop bit.
  EXPECT_EQ(reader.Settings(), (LineSettings{230400, 'e', 8, 1}));
  ASSERT_EQ(reader.faults.size(), 1u);
  EXPECT_EQ(reader.faults[0].kind, K::NoReply);
  EXPECT_EQ(reader.processing_delay_us, 2500u);
  // Enrolled at the start, each as an enrolment under the serial given.
  for (int n = 1; n <= 1000; ++n) {
    // "2-3,17" mixes a range with a single number and counts records from 1, so record n sits at
    // index n - 1; records 2, 3 and 17 are enrolled and the other 997 of the 1000 stay empty.
    const bool asked = n == 2 || n == 3 || n == 17;
    EXPECT_EQ(reader.state.records[size_t(n - 1)].enrolled, asked) << n;
    if (asked) {
      EXPECT_EQ(reader.state.records[size_t(n - 1)].blocks, EnrolledBlocks("5A5A0001", n));
    }
  }

  // With no arguments, parsing still succeeds and gives COM1.
  const auto defaults = Parse({}, error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->com, 1);
  // "auto" is stored as COM 0, a value the refusal test rejects when it is written as the number
  // 0.
  const auto automatic = Parse({"--com", "auto", "--latency-ms", "16"}, error);
  ASSERT_TRUE(automatic) << error;
  EXPECT_EQ(automatic->com, 0);
  EXPECT_EQ(automatic->latency_ms, 16);
  // Default options change nothing: the serial matches a fresh ReaderState, and the settings index
  // stays 5.
  ReaderEmulator untouched;
  defaults->ApplyTo(untouched);
  EXPECT_EQ(untouched.state.serial, ReaderState{}.serial);
  EXPECT_EQ(untouched.state.settings_index, 5);
}

TEST(EmulatorOptions, RefusesBadValues) {
  // Each row has one bad value: out-of-range numbers (COM 0 and 17, address 0 and 100, index 14, a
  // delay of 100001, a latency of 1001, record 0 or 1001), a serial of the wrong length, malformed
  // mode or version text, an unknown fault or flag, and --trace with no path after it.
  const std::vector<std::vector<const char*>> cases = {
      {"--com", "0"},
      {"--com", "17"},
      {"--address", "100"},
      {"--address", "0"},
      {"--serial", "1234"},
      {"--version", "1 2 3 4 "},
      {"--mode", "201"},
      {"--mode", "0011"},
      {"--mode", "030"},
      {"--settings-index", "14"},
      {"--processing-delay-us", "100001"},
      {"--latency-ms", "1001"},
      {"--com", "automatic"},
      {"--fault", "nothing"},
      {"--records", "0-5"},
      {"--records", "1-1001"},
      {"--bogus"},
      {"--trace"},
  };
  for (const auto& args : cases) {
    std::string label;
    // Joins the row's words with spaces so that a failing row can be identified in the output.
    for (const char* a : args) label += std::string(label.empty() ? "" : " ") + a;
    SCOPED_TRACE(label);  // the whole row: three rows start with --com
    std::string error;
    EXPECT_FALSE(Parse(args, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(EmulatorControl, LinesQueueReportsAndChangeFaults) {
  ReaderEmulator reader;
  struct Case {
    const char* line;
    const char* answer_starts;
  };
  // Card numbers are trimmed, uppercased and zero-padded on the left to eight hex digits, so
  // "abcd" becomes 0000ABCD; nine digits, a non-hex letter or a missing value are refused.
  const Case cases[] = {
      {"card abcd", "queued card 0000ABCD"},
      {"  card 12345678  ", "queued card 12345678"},
      {"key 12", "queued key 12"},
      {"card 123456789", "error:"},
      {"card 12G4", "error:"},
      {"card", "error:"},
      {"key", "error:"},
      {"fault noreply:I00F", "fault noreply:I00F added"},
      {"fault nonsense", "error:"},
      {"launch", "error: unknown control"},
  };
  for (const Case& c : cases) {
    const ControlResult r = RunControlLine(reader, c.line);
    // rfind with a start position of 0 matches only at the front, so this checks that the answer
    // begins with the expected text.
    EXPECT_EQ(r.answer.rfind(c.answer_starts, 0), 0u) << c.line << " -> " << r.answer;
    EXPECT_FALSE(r.quit) << c.line;
  }
  // Only accepted lines queue a report, in the order given; a key queues as "K" followed by its
  // digits.
  EXPECT_EQ(reader.state.reports, (std::deque<std::string>{"0000ABCD", "12345678", "K12"}));
  // The refused "fault nonsense" adds nothing, so the one fault comes from "fault noreply:I00F".
  ASSERT_EQ(reader.faults.size(), 1u);
  EXPECT_EQ(reader.faults[0].command, "I00F");

  const std::string state = RunControlLine(reader, "state").answer;
  // The three queued reports show as waiting=3, and a default reader shows line settings of
  // 19200,e,8,1.
  EXPECT_NE(state.find("waiting=3"), std::string::npos) << state;
  EXPECT_NE(state.find("(19200,e,8,1)"), std::string::npos) << state;
  RunControlLine(reader, "nofaults");
  EXPECT_TRUE(reader.faults.empty());
  // Of the lines run here, only "quit" sets the quit flag.
  EXPECT_TRUE(RunControlLine(reader, "quit").quit);
}

TEST(EmulatorOutput, RepliesArePacedOneAfterAnother) {
  OutputSchedule s;
  Transmission t;
  t.byte_time_us = 500;
  t.pieces = {{0, "ab"}, {10'000, "c"}};
  // The two times given to Add are summed, and each byte is due at the end of its own byte time:
  // 1000 + 1000 + 500 puts "a" at 2500, and the 10000 offset of the second piece puts "c" at
  // 13500.
  s.Add(t, 1'000, 1'000);
  // a at 2500, b at 3000, c at 3000 + 10000 + 500.
  EXPECT_EQ(s.NextDueUs(), 2'500u);
  EXPECT_EQ(s.TakeDue(2'499), "");
  EXPECT_EQ(s.TakeDue(3'000), "ab");
  EXPECT_EQ(s.NextDueUs(), 13'500u);
  // A second reply waits for the first to leave the wire.
  Transmission u;
  u.byte_time_us = 500;
  u.pieces = {{0, "d"}};
  // Added at 4000 + 1000 = 5000, "d" would start long before "c" is out; instead it follows "c" at
  // 13500 + 500 = 14000.
  s.Add(u, 4'000, 1'000);
  EXPECT_EQ(s.TakeDue(13'999), "c");
  EXPECT_EQ(s.TakeDue(14'000), "d");
  EXPECT_FALSE(s.NextDueUs());
}

TEST(EmulatorOutput, ThroughAUsbAdapterARepliesBytesComeInBurstsOfItsLatency) {
  OutputSchedule s;
  s.SetAdapterLatencyUs(16'000);
  Transmission t;
  t.byte_time_us = 1'000;
  t.pieces = {{0, std::string(40, 'x')}};
  // 0 + 1000 plus one byte time of 1000 puts the first byte in at 2 ms, and the first burst leaves
  // 16 ms later, at 18 ms.
  s.Add(t, 0, 1'000);
  // The first byte is in at 2 ms; bursts leave 16 ms after it and every
  // 16 ms from there, each with what has come in meanwhile.
  EXPECT_EQ(s.NextDueUs(), 18'000u);
  EXPECT_EQ(s.TakeDue(17'999), "");
  EXPECT_EQ(s.TakeDue(18'000).size(), 16u);  // bytes in at 2..17 ms
  EXPECT_EQ(s.TakeDue(33'999), "");
  // The second burst holds the bytes that came in at 18 to 33 ms.
  EXPECT_EQ(s.TakeDue(34'000).size(), 16u);
  // The remaining 40 - 16 - 16 = 8 bytes came in at 34 to 41 ms, and they leave together in the
  // burst due at 34 + 16 = 50 ms.
  EXPECT_EQ(s.TakeDue(50'000).size(), 8u);  // the last one, in at 41 ms
  EXPECT_FALSE(s.NextDueUs());
}

TEST(EmulatorOutput, EndlessStreamRunsAtTheByteRateUntilStopped) {
  OutputSchedule s;
  Transmission t;
  t.byte_time_us = 100;
  t.endless_garbage = true;
  t.garbage_byte = 'Z';
  // With a byte time of 100, the first garbage byte is due at 0 + 1000 + 100 = 1100, so nothing is
  // due by 1050; the bytes at 1100 through 1500 make five, and those at 1600 through 1800 make
  // three more.
  s.Add(t, 0, 1'000);
  EXPECT_TRUE(s.Babbling());
  EXPECT_EQ(s.TakeDue(1'050), "");
  EXPECT_EQ(s.TakeDue(1'500), "ZZZZZ");
  EXPECT_EQ(s.TakeDue(1'800), "ZZZ");
  // Far behind (nobody read for a second): it goes on from now, no burst.
  EXPECT_LE(s.TakeDue(1'001'800).size(), 200u);
  // Once the garbage is stopped, nothing more is due, even for a time far ahead.
  s.StopGarbage();
  EXPECT_EQ(s.TakeDue(2'000'000), "");
  EXPECT_FALSE(s.NextDueUs());
}

TEST(EmulatorTrace, OneLinePerRequestWithFieldsKeptApart) {
  // The time is given in microseconds and written as whole milliseconds, rounded down (999 gives
  // 0); the third field decides yes or no, and a false fourth field adds "bad-pair".
  EXPECT_EQ(TraceLine({12'345'678, "I00B", true, true}), "12345 I00B yes");
  EXPECT_EQ(TraceLine({999, "I00F", false, true}), "0 I00F no");
  // Spaces, control bytes and the backslash are written as \x plus two uppercase hex digits, so
  // that the fields stay separated by single spaces.
  EXPECT_EQ(TraceLine({2'000, "I0 B\x01\\", false, false}), "2 I0\\x20B\\x01\\x5C no bad-pair");
  // An empty command is written as "-", which keeps the field count fixed.
  EXPECT_EQ(TraceLine({0, "", false, false}), "0 - no bad-pair");
  // When a baud rate is passed, it is appended as a last field.
  EXPECT_EQ(TraceLine({5'000, "I00B", true, true}, 38400), "5 I00B yes baud=38400");
}

class EmulatorPortLink : public ::testing::Test {
 protected:
  // The path a link for COM n takes inside the test's own ports folder.
  std::string Com(int n) const { return dir / ("ports/COM" + std::to_string(n)); }
  testing::TempDir dir;
  std::string error;
};

TEST_F(EmulatorPortLink, MakesTheLinkAndRemovesItAtTheEnd) {
  {
    // Create makes the ports folder when it is missing, with owner-only permissions, and links
    // COM3 to the target.
    auto link = PortLink::Create(dir / "ports", 3, "/dev/null", error);
    ASSERT_TRUE(link) << error;
    EXPECT_EQ(link->Path(), Com(3));
    EXPECT_EQ(fs::read_symlink(Com(3)), "/dev/null");
    EXPECT_EQ(fs::status(dir / "ports").permissions() & fs::perms::all, fs::perms::owner_all);
    // Taken while its emulator (this process) runs.
    EXPECT_FALSE(PortLink::Create(dir / "ports", 3, "/dev/zero", error));
    EXPECT_NE(error.find("in use"), std::string::npos);
  }
  // Destroying the link object removes both the link and its .pid file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Com(3))));
  EXPECT_FALSE(fs::exists(Com(3) + ".pid"));
}

TEST_F(EmulatorPortLink, ReplacesWhatIsLeftOfAGoneEmulatorOnly) {
  fs::create_directories(dir / "ports");
  // A process that has ended: its pid names nobody any more.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);

  fs::create_symlink("/dev/null", Com(1));  // target exists, maker gone
  std::ofstream(Com(1) + ".pid") << gone << '\n';
  fs::create_symlink(dir / "no-such-pty", Com(2));  // no pid file, target gone
  fs::create_symlink("/dev/null", Com(3));          // someone's own link to a device
  std::ofstream(Com(4)) << "a file";

  // A link whose .pid file names a process that has ended is replaced, and so is a dangling link
  // without a .pid file.
  EXPECT_TRUE(PortLink::Create(dir / "ports", 1, "/dev/zero", error)) << error;
  EXPECT_TRUE(PortLink::Create(dir / "ports", 2, "/dev/zero", error)) << error;
  // A link to an existing device with no .pid file, and a plain file, are both kept; Create
  // refuses instead of replacing them.
  EXPECT_FALSE(PortLink::Create(dir / "ports", 3, "/dev/zero", error));
  EXPECT_FALSE(PortLink::Create(dir / "ports", 4, "/dev/zero", error));
  EXPECT_EQ(fs::read_symlink(Com(3)), "/dev/null");
}

TEST_F(EmulatorPortLink, LeavesALinkThatWasTakenOver) {
  auto link = PortLink::Create(dir / "ports", 5, "/dev/null", error);
  ASSERT_TRUE(link) << error;
  // Another link now stands at COM5, pointing somewhere else.
  fs::remove(Com(5));
  fs::create_symlink("/dev/zero", Com(5));
  link.reset();
  // On destruction the link object removes only a link that still points at its own target, so the
  // replacement survives.
  EXPECT_EQ(fs::read_symlink(Com(5)), "/dev/zero");
}

}  // namespace
}  // namespace tolvex::emu
