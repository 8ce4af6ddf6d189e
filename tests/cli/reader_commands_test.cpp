// Commands that talk to one reader, in virtual time against the emulated
// reader: what it hears, the pauses, the output and the exit status.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace tolvex {
namespace {

using testing::CliWorld;
using Strings = std::vector<std::string>;

// Appends the flags that point a command at the emulated reader on COM1 at 19200,e,8,1, after the
// command words. For example, {"set-id", "7"} becomes set-id 7 --com 1 --settings 19200,e,8,1.
Strings At1(Strings args) {
  args.insert(args.end(), {"--com", "1", "--settings", "19200,e,8,1"});
  return args;
}

// One row of the table: the command words, the frames the reader must hear in exact order, the
// long pauses the virtual clock recorded, and a piece of text that stdout must contain.
struct CommandCase {
  const char* name;
  Strings args;
  Strings heard;
  std::vector<uint32_t> pauses;  // pauses of 10 ms and more, in order
  std::string out;               // a line the output holds
};

class ReaderCommands : public ::testing::TestWithParam<CommandCase> {};

// Each row gets a fresh world with one reader on COM1. It must exit 0 (stderr is shown on
// failure), match the heard frames and pauses exactly, print the row's text, and close every port
// it opened.
TEST_P(ReaderCommands, SendTheWindowsCommandsWithItsPauses) {
  const CommandCase& c = GetParam();
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  // records is indexed from zero, so index 4 is finger 5, the finger the finger-id rows name.
  // finger_id_get expects the CLI to print 0123456789ABCDEF from this stored text.
  reader.state.records[4].finger_id = "EFCDAB8967452301";  // finger 5, as the reader sends it
  const testing::CliRun r = w.Run(At1(c.args));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(w.Heard(1), c.heard);
  // Only pauses of 10 ms and more are compared, so shorter waits do not affect the lists.
  EXPECT_EQ(w.world.Pauses(10), c.pauses);
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  // A port left open after a successful command fails every row, not only the row that left it
  // open.
  EXPECT_TRUE(w.ports.AllClosed());
}

// Most commands hear two frames with a 100 ms pause each, so their rows share this list.
const std::vector<uint32_t> kFrame = {100, 100};
// Each row is named by its name field. template_get hears six frames with six pauses, and expects
// 256 zeros, the length of one block in hex, somewhere in its output.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderCommands,
    ::testing::Values(
        CommandCase{
            "info", {"info"}, {"I00B", "I00V", "I00A"}, {100, 100}, "mode      wiegand26 (001)"},
        CommandCase{
            "set_id", {"set-id", "7"}, {"I00B", "I00C1234ABCD07"}, kFrame, "address set to 07"},
        CommandCase{"set_mode_rs485",
                    {"set-mode", "rs485-40"},
                    {"I00B", "I00A", "I00A102"},
                    kFrame,
                    "rs485-40"},
        CommandCase{"set_mode_wiegand",
                    {"set-mode", "wiegand34"},
                    {"I00B", "I00A", "I00A011"},
                    kFrame,
                    "wiegand34"},
        CommandCase{"factory",
                    {"factory"},
                    {"I00B", "I00C1234ABCD01", "I00A001", "I00R00", "I00E5"},
                    {100, 100, 100, 100, 100},
                    "factory defaults set"},
        CommandCase{"finger_add",
                    {"finger", "add", "1000"},
                    {"I00B", "I00M001000"},
                    kFrame,
                    "added finger 1000"},
        CommandCase{"finger_delete",
                    {"finger", "delete", "5"},
                    {"I00B", "I00N000005"},
                    kFrame,
                    "deleted finger 5"},
        CommandCase{"finger_id_get",
                    {"finger-id", "get", "5"},
                    {"I00B", "I00O000005"},
                    kFrame,
                    "0123456789ABCDEF"},
        CommandCase{"finger_id_set",
                    {"finger-id", "set", "5", "0123456789ABCDEF"},
                    {"I00B", "I01O0000050EFCDAB8967452301"},
                    kFrame,
                    "finger 5 ID set to 0123456789ABCDEF"},
        CommandCase{"template_get",
                    {"template", "get", "7"},
                    {"I00L0", "I00P0000070", "I00P0000071", "I00P0000072", "I00P0000073", "I00L1"},
                    {100, 100, 50, 10, 10, 10},
                    std::string(256, '0')}),
    [](const auto& info) { return std::string(info.param.name); });

// The address must change in the emulator's own state, not only in the printed text: 42 is read
// back from the reader.
TEST(ReaderCommandsTest, SetIdChangesTheReadersAddress) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  EXPECT_EQ(w.Run(At1({"set-id", "42"})).code, 0);
  EXPECT_EQ(reader.state.address, 42);
}

// The file has a blank line and spaces around the third block, yet the reader must end with
// exactly the three sample blocks. So blank lines are skipped and lines trimmed. Finger 9 lands in
// records[8]. The pauses are two of 100 ms, then three of 10 ms.
TEST(ReaderCommandsTest, TemplatePutWritesTheFilesBlocks) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  const FingerRecord sample = testing::SampleRecord(9);
  testing::TempFile file("template.txt");
  file.Write(sample.blocks[0] + "\n" + sample.blocks[1] + "\n\n  " + sample.blocks[2] + "  \n");
  const auto r = w.Run(At1({"template", "put", "9", file.path()}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reader.state.records[8].blocks, sample.blocks);
  EXPECT_EQ(w.world.Pauses(10), (std::vector<uint32_t>{100, 100, 10, 10, 10}));
}

// Finger 3 is stored in the emulator first; with -o its three blocks must become the file's three
// lines, in order.
TEST(ReaderCommandsTest, TemplateGetToFileWritesTheThreeBlocks) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  const FingerRecord sample = testing::SampleRecord(3);
  testing::StoreRecord(reader, sample);
  testing::TempFile file("got.txt");
  const auto r = w.Run(At1({"template", "get", "3", "-o", file.path()}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(file.Lines(), (Strings{sample.blocks[0], sample.blocks[1], sample.blocks[2]}));
}

// Bad input is refused before the port is opened: the reader hears nothing.
struct BadInputCase {
  // The command words are given in full here, so a row can leave out At1 or add flags that
  // conflict.
  const char* name;
  Strings args;
  const char* message;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Usage errors exit 2, and the port's open count must stay 0. This shows every check runs before
// any port is opened.
TEST_P(BadInput, ExitsTwoAndLeavesThePortAlone) {
  const BadInputCase& c = GetParam();
  CliWorld w;
  w.AddReader(1);
  const auto r = w.Run(c.args);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
}

// Ranges are tested at their edges: finger 0 and 1001, address 100. Finger IDs must be exactly 16
// hex characters, so one too short and one containing G are both refused.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadInputCase{"finger_zero", At1({"finger", "add", "0"}), "not in range 1 to 1000"},
        BadInputCase{"finger_1001", At1({"finger-id", "get", "1001"}), "not in range 1 to 1000"},
        BadInputCase{"address_100", At1({"set-id", "100"}), "not in range 1 to 99"},
        BadInputCase{"settings_text",
                     {"info", "--com", "1", "--settings", "19200,x,8,1"},
                     "\"19200,x,8,1\" is not one of"},
        BadInputCase{"line_text", At1({"set-line", "300,n,8,1"}), "is not one of"},
        BadInputCase{"mode_name", At1({"set-mode", "wiegand99"}), "wiegand99"},
        BadInputCase{"finger_id", At1({"finger-id", "set", "5", "0123"}), "not 16 hex characters"},
        BadInputCase{"finger_id_letters", At1({"finger-id", "set", "5", "0123456789ABCDEG"}),
                     "not 16 hex characters"},
        BadInputCase{"template_missing", At1({"template", "put", "5", "/nonexistent/t.txt"}),
                     "cannot read"},
        BadInputCase{"no_command", {"--com", "1"}, "A subcommand is required"},
        BadInputCase{"com_and_device",
                     {"info", "--com", "1", "--device", "/dev/ttyUSB0"},
                     "exclude each other"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three broken files: block 2 one character short, only two blocks, and block 3 of the right
// length but ending in X. The message must name the line and the block. Since the reader hears
// nothing, the whole file is checked before any frame is sent.
TEST(ReaderCommandsTest, TemplateFileWithABadBlockNamesItsLine) {
  const FingerRecord sample = testing::SampleRecord(1);
  const std::vector<std::pair<std::string, std::string>> files = {
      {sample.blocks[0] + "\n" + sample.blocks[1].substr(1) + "\n" + sample.blocks[2] + "\n",
       "line 2: block 2 is not 256 hex characters"},
      {sample.blocks[0] + "\n" + sample.blocks[1] + "\n", "2 blocks; a template has three"},
      {sample.blocks[0] + "\n" + sample.blocks[1] + "\n" + std::string(255, '0') + "X\n",
       "line 3: block 3 is not 256 hex characters"},
  };
  // A fresh world for each file keeps one case's heard frames out of the next.
  for (const auto& [text, message] : files) {
    CliWorld w;
    w.AddReader(1);
    testing::TempFile file("bad-template.txt");
    file.Write(text);
    const auto r = w.Run(At1({"template", "put", "1", file.path()}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_TRUE(w.Heard(1).empty());
  }
}

// Exit 3 is kept for port problems. COM3 has no device at all. A held COM1 with --json puts the
// error in stdout as an object naming the holder and its pid. A scan in which no port opens also
// exits 3.
TEST(ReaderCommandsTest, PortAbsentOrHeldExitsThree) {
  CliWorld w;
  w.AddReader(1);
  auto r = w.Run({"info", "--com", "3", "--settings", "19200,e,8,1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("cannot open COM3: does not exist"), std::string::npos) << r.err;

  w.ports.Line(1).state = SimLine::State::Held;
  // Without --settings, info searches the settings, and it must still not open a held port.
  r = w.Run({"info", "--com", "1", "--json"});  // a search on a held port opens nothing
  EXPECT_EQ(r.code, 3);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["error"], "cannot open COM1: held by minicom (pid 4242)");
  EXPECT_EQ(j["port_problem"], "held");
  EXPECT_EQ(j["holder"], (nlohmann::json{{"name", "minicom"}, {"pid", 4242}}));
  EXPECT_EQ(j["port"], "COM1");
  r = w.Run({"scan"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("no serial port could be opened"), std::string::npos) << r.err;
}

// With the body frame unanswered, the whole exchange starts over from the first frame exactly
// once. After the second failure the command exits 1, and the JSON reports ok false and exit 1.
TEST(ReaderCommandsTest, BodyFailingTwiceExitsOneAfterTwoWholeAttempts) {
  CliWorld w;
  w.AddReader(1);
  // The fault named by I00C is what leaves the set-id frame I00C1234ABCD09 unanswered in both
  // attempts.
  w.Fault(1, emu::Fault::Kind::NoReply, "I00C");
  const auto r = w.Run(At1({"set-id", "9", "--json"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(w.Heard(1), (Strings{"I00B", "I00C1234ABCD09", "I00B", "I00C1234ABCD09"}));
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"exit\":1"), std::string::npos) << r.out;
}

// Scan tries ports in order and settings in table order. The empty COM2 is opened with all 14
// settings. COM4 answers at index 9 after 10 openings, then is opened once more for the
// information read. The first I00B is the probe; the last three frames match the info command's.
TEST(ReaderCommandsTest, ScanSearchesPortsAndSettingsInTableOrder) {
  CliWorld w;
  // Attaching nullptr makes a port that exists but has no reader behind it.
  w.ports.Attach(2, nullptr);  // a port with nothing on it
  w.AddReader(4, 9);           // 57600,e,8,1
  const auto r = w.Run({"scan", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"port\":\"COM4\",\"settings\":\"57600,e,8,1\",\"serial\":\"1234ABCD\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"mode\":\"wiegand26\""), std::string::npos) << r.out;
  EXPECT_EQ(w.ports.Line(2).OpenedWith().size(), 14u);  // every setting, in vain
  const Strings opened = w.ports.Line(4).OpenedWith();
  ASSERT_EQ(opened.size(), 11u);  // indexes 0..9, then the information read
  EXPECT_EQ(opened.front(), "4800,n,8,1");
  EXPECT_EQ(opened.back(), "57600,e,8,1");
  EXPECT_EQ(w.Heard(4), (Strings{"I00B", "I00B", "I00V", "I00A"}));
}

// With --settings, scan opens the port with that one setting only. The port opens, so finding no
// reader exits 1 rather than 3.
TEST(ReaderCommandsTest, ScanWithNoReaderExitsOne) {
  CliWorld w;
  w.ports.Attach(1, nullptr);
  const auto r = w.Run({"scan", "--settings", "19200,e,8,1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no reader answered"), std::string::npos);
  EXPECT_EQ(w.ports.Line(1).OpenedWith(), (Strings{"19200,e,8,1"}));
}

// With no --com, finger add searches first. It must end on the found reader's setting, index 11,
// and the command's own frames follow the probe.
TEST(ReaderCommandsTest, OperationWithoutComSearchesFirst) {
  CliWorld w;
  w.AddReader(2, 11);  // 115200,e,8,1
  const auto r = w.Run({"finger", "add", "12"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(w.ports.Line(2).OpenedWith().back(), "115200,e,8,1");
  EXPECT_EQ(w.Heard(2), (Strings{"I00B", "I00B", "I00M000012"}));
}

// Every command that searches finds a reader that lets the first of its two
// probes go unanswered at its own port and settings (a reader still waking,
// a probe lost on the line).
class SearchingCommands : public ::testing::TestWithParam<Strings> {};

// The search must probe again at the same port and settings rather than move on. opened[9] is
// setting 9, the run's last opening uses it too, and the first two frames heard are both probes.
TEST_P(SearchingCommands, FindAReaderThatAnswersOnlyTheSecondProbe) {
  CliWorld w;
  w.AddReader(3, 9);  // 57600,e,8,1
  w.Fault(3, emu::Fault::Kind::NoReply, "I00B", 0, 1);
  const auto r = w.Run(GetParam());
  EXPECT_EQ(r.code, 0) << r.err;
  const Strings opened = w.ports.Line(3).OpenedWith();
  ASSERT_GE(opened.size(), 10u);  // settings 0..9 in the search
  EXPECT_EQ(opened[9], "57600,e,8,1");
  EXPECT_EQ(opened.back(), "57600,e,8,1");
  const Strings heard = w.Heard(3);
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(Strings(heard.begin(), heard.begin() + 2), (Strings{"I00B", "I00B"}));
}

// The rows cover a plain scan, info with --com but no --settings (searching settings on COM3
// only), and an operation with no port at all.
INSTANTIATE_TEST_SUITE_P(Table, SearchingCommands,
                         ::testing::Values(Strings{"scan"}, Strings{"info", "--com", "3"},
                                           Strings{"finger", "add", "12"}),
                         [](const auto& info) {
                           // The words of the command line, letters and digits only.
                           std::string name;
                           // gtest names allow only letters, digits and underscores, so dashes are
                           // dropped. For example, {"info", "--com", "3"} becomes info_com_3.
                           for (const std::string& word : info.param) {
                             std::string part;
                             for (char c : word)
                               if (std::isalnum(static_cast<unsigned char>(c))) part += c;
                             // Underscores go only between parts, and a word with no letter or
                             // digit adds nothing.
                             if (!part.empty()) name += (name.empty() ? "" : "_") + part;
                           }
                           return name;
                         });

// The line-settings change, then where the reader answers.
TEST(ReaderCommandsTest, SetLineProbesAtTheNewSettings) {
  // set-line sends the change at the old settings, then reopens at the new ones and probes there.
  // The emulator's settings_index becomes 11, and the JSON says the reader answers at the new
  // settings.
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  const auto r = w.Run(At1({"set-line", "115200,e,8,1", "--json"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reader.state.settings_index, 11);
  EXPECT_EQ(w.Heard(1), (Strings{"I00B", "I00EB", "I00B"}));
  EXPECT_EQ(w.ports.Line(1).OpenedWith(), (Strings{"19200,e,8,1", "115200,e,8,1"}));
  EXPECT_NE(r.out.find("\"answers_at_new\":true"), std::string::npos) << r.out;
}

// When the probe at the new settings fails, the port is reopened at the old settings and probed
// again. The reader is silent there too, so the command exits 1 and names both settings; the three
// openings show that order.
TEST(ReaderCommandsTest, SetLineSaysWhenTheReaderIsLost) {
  CliWorld w;
  w.AddReader(1);
  w.Fault(1, emu::Fault::Kind::NoReply, "I00B", 1);  // silent after the change
  const auto r = w.Run(At1({"set-line", "9600,n,8,1"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("took 9600,n,8,1 but does not answer there; it does not answer at "
                       "19200,e,8,1 either"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(w.ports.Line(1).OpenedWith(), (Strings{"19200,e,8,1", "9600,n,8,1", "19200,e,8,1"}));
}

// No reader is added; the listing comes from the world's ports alone. Each row holds the COM name,
// the device or link, the adapter and its latency timer, and free or the holder. The kernel
// console is listed separately.
TEST(ReaderCommandsTest, PortsListsMappingAdapterAndHolder) {
  CliWorld w;
  auto r = w.Run({"ports"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("COM1   /dev/ttyUSB0  FTDI FT232R USB UART (A1B2C3)  latency 16 ms "
                       "(tolvex tune-latency)  free"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("COM2   /ports/COM2 -> /dev/pts/7  held by minicom (pid 4242)"),
            std::string::npos)
      << r.out;
  // The kernel console is shown, and why it has no COM number.
  EXPECT_NE(r.out.find("console /dev/ttyS0  kernel console: no COM number"), std::string::npos)
      << r.out;
  r = w.Run({"ports", "--json"});
  EXPECT_NE(r.out.find("\"holder\":{\"name\":\"minicom\",\"pid\":4242}"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"consoles\":[{\"path\":\"/dev/ttyS0\""), std::string::npos) << r.out;
  // The console must not appear as a numbered port in the JSON.
  EXPECT_EQ(r.out.find("\"port\":\"COM0\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"latency_ms\":16"), std::string::npos) << r.out;
}

// result is what the stubbed setter returns, code the expected exit status, and says a piece of
// stdout or stderr.
struct TuneCase {
  const char* name;
  std::vector<std::string> args;
  cli::LatencySet result;
  int code;
  const char* says;
  int calls;  // how many times the timer was set
};

class TuneLatency : public ::testing::TestWithParam<TuneCase> {};

// The setter is replaced by a lambda that records "COM<number>=<ms>" and returns the row's result.
// When it is called, the first call must ask for 1 ms on COM1.
TEST_P(TuneLatency, SetsOneMillisecondOrSaysWhyNot) {
  const TuneCase& c = GetParam();
  CliWorld w;
  std::vector<std::string> set;
  w.set_latency = [&](const cli::PortEntry& e, int ms) {
    set.push_back("COM" + std::to_string(e.number) + "=" + std::to_string(ms));
    return c.result;
  };
  Strings args = {"tune-latency"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = w.Run(args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  EXPECT_EQ(int(set.size()), c.calls);
  // Rows refused before any setting leave set empty, so set[0] is read only when a call was made.
  if (c.calls) {
    EXPECT_EQ(set[0], "COM1=1");
  }
}

// A refusal from the setter exits 3 with advice. COM2 without a timer and COM7 without a device
// exit 3 without calling the setter at all.
INSTANTIATE_TEST_SUITE_P(
    Table, TuneLatency,
    ::testing::Values(
        TuneCase{"all",
                 {},
                 cli::LatencySet::Done,
                 0,
                 "COM1  /dev/ttyUSB0  latency timer 16 ms -> 1 ms",
                 1},
        TuneCase{"one", {"--com", "1"}, cli::LatencySet::Done, 0, "-> 1 ms", 1},
        TuneCase{"not_permitted",
                 {},
                 cli::LatencySet::NotPermitted,
                 3,
                 "not permitted (run as root, or let a udev rule set it",
                 1},
        TuneCase{
            "no_timer", {"--com", "2"}, cli::LatencySet::Done, 3, "COM2 has no latency timer", 0},
        TuneCase{"absent", {"--com", "7"}, cli::LatencySet::Done, 3, "COM7 names no device", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// latency_of is stubbed to report 16 ms and records every query. The note must appear under
// --trace. A single entry in asked shows the plain run never queries at all, so it also prints
// nothing about latency.
TEST(ReaderCommandsTest, ASlowAdaptersLatencyTimerIsNotedWhereExchangesAreWatched) {
  CliWorld w;
  w.AddReader(1);
  std::vector<std::string> asked;
  w.latency_of = [&](int com, const std::string& device) -> std::optional<int> {
    asked.push_back(std::to_string(com) + device);
    return 16;
  };
  const std::string note =
      "COM1: the USB adapter's latency timer is 16 ms; replies come in pieces that far apart "
      "(tolvex tune-latency)";
  auto r = w.Run(At1({"info", "--trace"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
  r = w.Run(At1({"info"}));  // unasked, no word of it
  EXPECT_EQ(r.err.find("latency"), std::string::npos) << r.err;
  EXPECT_EQ(asked, (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace tolvex
