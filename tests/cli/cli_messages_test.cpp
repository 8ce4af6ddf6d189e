// What tolvex says when something is wrong, and what scripts get from it:
// causes named, usage errors readable, JSON for every outcome, standard
// streams as files, the reader's own case for hex. In virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/backup_file.h"
#include "link/hex_fields.h"
#include "tests/cli/cli_fixture.h"

namespace tolvex {
namespace {

using testing::CliWorld;
using testing::SampleRecord;
using testing::SetEnv;
using testing::TempFile;
using Strings = std::vector<std::string>;
using Json = nlohmann::json;

// Appends the options for COM1 at 19200,e,8,1 after the command and its arguments.
Strings At1(Strings args) {
  args.insert(args.end(), {"--com", "1", "--settings", "19200,e,8,1"});
  return args;
}

Json LastJson(const std::string& out) {
  // Picks the last line that begins with '{'. For "{a}\n{b}\n" it parses {b}, and output holding a
  // single document with no earlier line is parsed whole.
  const size_t start = out.rfind("\n{");
  return Json::parse(start == std::string::npos ? out : out.substr(start + 1));
}

// A port with nothing on the far end: not a byte comes back.
struct Silent {
  // The command without port options, to which At1 adds them.
  Strings args;
  // The expected standard error text after "tolvex: ".
  const char* message;
};

class NoReaderTest : public ::testing::TestWithParam<Silent> {};

TEST_P(NoReaderTest, SaysNoReaderAnsweredAndWhetherAnythingWasSent) {
  CliWorld w;
  w.AddReader(1);
  w.Fault(1, emu::Fault::Kind::NoReply, "");
  const auto r = w.Run(At1(GetParam().args));
  EXPECT_EQ(r.code, 1);
  // Standard error must hold exactly this one line.
  EXPECT_EQ(r.err, std::string("tolvex: ") + GetParam().message + "\n");
}

// Commands that would change the reader (set-id, set-mode, factory, set-line) add "nothing was
// sent"; the read-only ones do not.
INSTANTIATE_TEST_SUITE_P(
    Commands, NoReaderTest,
    ::testing::Values(
        Silent{{"info"}, "no reader answered on COM1 at 19200,e,8,1"},
        Silent{{"set-id", "7"}, "no reader answered on COM1 at 19200,e,8,1; nothing was sent"},
        Silent{{"set-mode", "wiegand34"},
               "no reader answered on COM1 at 19200,e,8,1; nothing was sent"},
        Silent{{"factory"}, "no reader answered on COM1 at 19200,e,8,1; nothing was sent"},
        Silent{{"set-line", "9600,n,8,1"},
               "no reader answered on COM1 at 19200,e,8,1; nothing was sent"},
        Silent{{"finger-id", "get", "3"}, "no reader answered on COM1 at 19200,e,8,1"},
        Silent{{"backup", "-o", "-"}, "no reader answered on COM1 at 19200,e,8,1"}));

TEST(ReaderMessagesTest, ModeThatCannotBeReadIsNamed) {
  // set-mode reads the present digits first; when that read fails nothing is set.
  CliWorld w;
  w.AddReader(1);
  // With times at -1 and skip at 0, every I00A goes unanswered.
  w.Fault(1, emu::Fault::Kind::NoReply, "I00A", 0, -1);
  auto r = w.Run(At1({"set-mode", "rs485-32"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("its present mode could not be read; nothing was set"), std::string::npos)
      << r.err;

  // info with mode digits that name no mode is a failure, not mode "".
  CliWorld v;
  v.AddReader(1);
  v.Fault(1, emu::Fault::Kind::BadDigits, "I00A");
  r = v.Run(At1({"info", "--json"}));
  EXPECT_EQ(r.code, 1);
  // Even a failed --json run writes a single JSON document to standard output.
  const Json j = Json::parse(r.out);
  EXPECT_FALSE(j.contains("mode")) << r.out;
  EXPECT_NE(j["error"].get<std::string>().find("mode digits that name no output mode"),
            std::string::npos);
}

#ifndef _WIN32  // POSIX paths and the C library's texts for them
TEST(FileMessagesTest, FileErrorsCarryTheSystemsReason) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"restore", "/nonexistent/b.jsonl"},
       "cannot read /nonexistent/b.jsonl: No such file or directory"},
      {{"restore", dir}, "cannot read " + dir + ": Is a directory"},
      {{"template", "put", "1", dir}, "cannot read " + dir + ": Is a directory"},
      {{"template", "get", "1", "-o", dir}, "cannot write " + dir + ": Is a directory"},
  };
  for (const auto& [args, message] : cases) {
    // Each case uses a fresh world. An open count of 0 shows the file is checked before the port
    // is opened.
    CliWorld w;
    w.AddReader(1);
    const auto r = w.Run(At1(args));
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_EQ(r.err, "tolvex: " + message + "\n");
    EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
  }
}

#endif

TEST(UsageTest, MessagesAPersonCanRead) {
  // A single world serves every case, and no reader is needed because usage errors stop the run
  // before any port is used.
  CliWorld w;
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"monitor", "--count", "0"}, "--count: must be at least 1"},
      {{"monitor", "--for", "0.0001"}, "--for: must be at least 0.001 (1 ms)"},
      {{"monitor", "--for", "0"}, "--for: must be at least 0.001 (1 ms)"},
      {{"bakcup", "-o", "x"}, "unknown command \"bakcup\"; did you mean \"backup\"?"},
      {{"--com", "2", "inf"}, "unknown command \"inf\"; did you mean \"info\"?"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
  };
  for (const auto& [args, message] : cases) {
    const auto r = w.Run(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("1.79769"), std::string::npos) << r.err;  // no 300-digit range
  }
  // Under --json a usage error is JSON too.
  const auto r = w.Run({"monitor", "--count", "0", "--json"});
  EXPECT_EQ(r.code, 2);
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["exit"], 2);
  EXPECT_EQ(j["ok"], false);
  // The JSON for a usage error still carries the port key.
  EXPECT_TRUE(j.contains("port"));
  EXPECT_NE(j["error"].get<std::string>().find("must be at least 1"), std::string::npos);
}

TEST(UsageTest, HelpAsACommand) {
  CliWorld w;
  auto r = w.Run({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("backup"), std::string::npos) << r.out;
  r = w.Run({"help", "backup"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("--skip-blank"), std::string::npos) << r.out;
  r = w.Run({"help", "finger-id", "set"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("16 hex characters"), std::string::npos) << r.out;
}

TEST(UsageTest, EnvironmentStandsInForComAndSettings) {
  CliWorld w;
  w.AddReader(3, 11);
  SetEnv("TOLVEX_COM", "COM3");
  SetEnv("TOLVEX_SETTINGS", "115200,e,8,1");
  auto r = w.Run({"info", "--json"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(w.ports.Line(3).OpenedWith(), Strings{"115200,e,8,1"});  // straight there
  // An option given wins over the environment.
  r = w.Run({"info", "--com", "1", "--json"});
  EXPECT_EQ(r.code, 3);
  SetEnv("TOLVEX_COM", "17");
  r = w.Run({"info"});
  // A COM number of 17 is out of range, which makes it a usage error (exit 2) rather than a port
  // failure.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("TOLVEX_COM=17 is not a COM number 1..16"), std::string::npos) << r.err;
  // Both variables are removed so that later tests in this process do not inherit them.
  SetEnv("TOLVEX_COM", nullptr);
  SetEnv("TOLVEX_SETTINGS", nullptr);
}

TEST(JsonTest, EveryResultCarriesPort) {
  CliWorld w;
  w.AddReader(1);
  for (const Strings& args :
       {Strings{"info"}, Strings{"set-id", "5"}, Strings{"finger", "add", "2"},
        Strings{"finger-id", "get", "2"}, Strings{"monitor", "--for", "0.5"},
        Strings{"backup", "-o", "-", "--fingers", "1"}}) {
    Strings json_args = args;
    json_args.push_back("--json");
    auto r = w.Run(At1(json_args));
    // Backup writes its records to standard output, so its JSON result is read from standard
    // error.
    const Json j = LastJson(args[0] == "backup" ? r.err : r.out);
    EXPECT_EQ(j["port"], "COM1") << args[0] << ": " << r.out << r.err;
  }
  // COM4 has no reader, yet the result still names COM4.
  const auto r = w.Run({"info", "--com", "4", "--settings", "19200,e,8,1", "--json"});
  EXPECT_EQ(Json::parse(r.out)["port"], "COM4");
}

TEST(StreamsTest, BackupToStandardOutputAndRestoreFromStandardInput) {
  CliWorld w;
  emu::ReaderEmulator& a = w.AddReader(1);
  for (int n : {1, 2}) testing::StoreRecord(a, SampleRecord(n));
  auto r = w.Run(At1({"backup", "-o", "-", "--fingers", "1-2", "--json"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // "-" means standard output, not a file of that name.
  EXPECT_FALSE(std::filesystem::exists("-"));
  std::istringstream in(r.out);
  const cli::BackupContents c = cli::ReadBackup(in);
  ASSERT_EQ(c.records.size(), 2u) << r.out;
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(LastJson(r.err)["read"], 2);  // the result goes to standard error

  CliWorld v;
  emu::ReaderEmulator& b = v.AddReader(1);
  // The first run's backup text becomes the second run's standard input.
  v.stdin_text = r.out;
  r = v.Run(At1({"restore", "-", "--verify"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("restore of standard input to COM1"), std::string::npos) << r.out;
  // records is indexed from 0, so index 1 holds finger 2.
  EXPECT_EQ(b.state.records[1].blocks, SampleRecord(2).blocks);
}

TEST(HexCaseTest, LowerCaseIsSentInUpperCase) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  FingerRecord lower = SampleRecord(5);
  for (std::string* t : {&lower.finger_id, &lower.blocks[0], &lower.blocks[1], &lower.blocks[2]})
    for (char& c : *t) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The check guards the test itself: the sample blocks must contain hex letters, or lowering them
  // would change nothing.
  ASSERT_NE(lower.blocks[0], SampleRecord(5).blocks[0]);

  ASSERT_EQ(w.Run(At1({"finger-id", "set", "3", lower.finger_id})).code, 0);
  // records[2] is finger 3.
  EXPECT_EQ(reader.state.records[2].finger_id, ReverseHexBytes(SampleRecord(5).finger_id));
  TempFile tpl("template.txt");
  tpl.Write(lower.blocks[0] + "\n" + lower.blocks[1] + "\n" + lower.blocks[2] + "\n");
  ASSERT_EQ(w.Run(At1({"template", "put", "3", tpl.path()})).code, 0);
  EXPECT_EQ(reader.state.records[2].blocks, SampleRecord(5).blocks);
  TempFile file("restore.jsonl");
  // The file holds the record numbered 5, which lands at records[4]. EndLine(1, {}) counts one
  // record and lists no failed fingers.
  file.Write(cli::HeaderLine({"1234ABCD", "01", "03.60-01", "COM1", "19200,e,8,1", "now"}) + "\n" +
             cli::RecordLine(lower) + "\n" + cli::EndLine(1, {}) + "\n");
  ASSERT_EQ(w.Run(At1({"restore", file.path()})).code, 0);
  EXPECT_EQ(reader.state.records[4].blocks, SampleRecord(5).blocks);
  EXPECT_EQ(reader.state.records[4].finger_id, ReverseHexBytes(SampleRecord(5).finger_id));
}

// A file that does not hold the whole reader is restored as far as it goes,
// with a warning in text and fields in JSON.
struct Incomplete {
  const char* name;
  std::string end;  // the end line, or "" for none
  const char* warning;
};

class IncompleteRestoreTest : public ::testing::TestWithParam<Incomplete> {};

// Both records are written whatever the end line says, and the run still exits 0, with only a
// warning on standard error.
TEST_P(IncompleteRestoreTest, WarnsInTextAndJson) {
  TempFile file("incomplete.jsonl");
  file.Write(cli::HeaderLine({"1234ABCD", "01", "03.60-01", "COM1", "19200,e,8,1", "now"}) + "\n" +
             cli::RecordLine(SampleRecord(1)) + "\n" + cli::RecordLine(SampleRecord(2)) + "\n" +
             GetParam().end);
  CliWorld w;
  w.AddReader(1);
  auto r = w.Run(At1({"restore", file.path()}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("tolvex: warning: " + file.path() + ": " + GetParam().warning),
            std::string::npos)
      << r.err;
  // The same file restored again under --json must report exactly one warning and two records
  // written.
  r = w.Run(At1({"restore", file.path(), "--json"}));
  const Json j = LastJson(r.out);
  EXPECT_EQ(j["complete_file"], false);
  ASSERT_EQ(j["file_warnings"].size(), 1u);
  EXPECT_NE(j["file_warnings"][0].get<std::string>().find(GetParam().warning), std::string::npos);
  EXPECT_EQ(j["written"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IncompleteRestoreTest,
    ::testing::Values(Incomplete{"NoEndLine", "", "the file has no end line"},
                      Incomplete{"FailedFingers", cli::EndLine(2, {17, 240}) + "\n",
                                 "the backup could not read fingers 17, 240"},
                      Incomplete{"CountDisagrees", cli::EndLine(20, {}) + "\n",
                                 "the end line counts 20 records, the file holds 2"},
                      // A vault export of a run that did not finish.
                      Incomplete{"SaysIncomplete", cli::EndLine(2, {}, false) + "\n",
                                 "the end line says the backup did not read every finger"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IncompleteRestoreTest, FingersSelectingNoRecordIsBadInput) {
  TempFile file("restore.jsonl");
  file.Write(cli::HeaderLine({"1234ABCD", "01", "03.60-01", "COM1", "19200,e,8,1", "now"}) + "\n" +
             cli::RecordLine(SampleRecord(1)) + "\n" + cli::EndLine(1, {}) + "\n");
  CliWorld w;
  w.AddReader(1);
  // The file holds only record 1, so 5-9 selects nothing. That is bad input, exit 2, found before
  // the port is opened.
  const auto r = w.Run(At1({"restore", file.path(), "--fingers", "5-9"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--fingers 5-9 selects no record"), std::string::npos) << r.err;
  EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
}

TEST(CloneTest, AMissingDestinationCostsNoRead) {
  CliWorld w;
  emu::ReaderEmulator& source = w.AddReader(1);
  testing::StoreRecord(source, SampleRecord(1));
  auto r = w.Run({"clone", "--from", "COM1", "--to", "COM9", "--settings", "19200,e,8,1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("cannot open COM9: does not exist"), std::string::npos) << r.err;
  // Nothing heard on COM1 shows the missing destination was found before the source was addressed.
  EXPECT_TRUE(w.Heard(1).empty());
  // A destination that is there but silent: found before the read, too.
  w.AddReader(2);
  w.Fault(2, emu::Fault::Kind::NoReply, "");
  r = w.Run({"clone", "--from", "COM1", "--to", "COM2", "--settings", "19200,e,8,1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no reader answered on COM2"), std::string::npos) << r.err;
  // rfind(t, 0) == 0 tests whether t starts with the text. No I00O command may reach the source.
  for (const auto& t : w.Heard(1)) EXPECT_NE(t.rfind("I00O", 0), 0u) << t;
}

TEST(MonitorTest, KeepGoingCountsFailedPolls) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  // The first two polls fail (their reports are lost with their replies).
  reader.state.reports = {"00000001", "00000002", "0000ABCD"};
  // Skip 0 and times 2 make the first two I00F polls go unanswered and the later ones succeed.
  w.Fault(1, emu::Fault::Kind::NoReply, "I00F", 0, 2);
  auto r = w.Run(At1({"monitor", "--count", "1", "--for", "5", "--keep-going", "--json"}));
  EXPECT_EQ(r.code, 0) << r.err;
  const Json summary = LastJson(r.out);
  EXPECT_EQ(summary["reports"], 1);
  EXPECT_EQ(summary["failed_polls"], 2);
  // Each failed poll prints its own line with the running count of failures.
  EXPECT_NE(r.out.find("\"error\":\"poll failed\",\"failed_polls\":1"), std::string::npos) << r.out;
  // Without it the first failed poll ends the monitor.
  reader.SetFaults({});
  reader.state.reports = {"00000001", "00000002", "0000ABCD"};
  w.Fault(1, emu::Fault::Kind::NoReply, "I00F", 0, 2);
  r = w.Run(At1({"monitor", "--count", "1", "--for", "5"}));
  EXPECT_EQ(r.code, 1);
}

TEST(TraceTest, FloodShowsItsTrueCount) {
  CliWorld w;
  w.AddReader(1);
  // Garbage in reply to I00B fails info with exit 1.
  w.Fault(1, emu::Fault::Kind::Garbage, "I00B");
  const auto r = w.Run(At1({"info", "--trace"}));
  EXPECT_EQ(r.code, 1);
  const std::string first = r.err.substr(0, r.err.find('\n'));
  // The first trace line starts with virtual time 0, the port and settings, and the command, then
  // gives the full size of the flood.
  EXPECT_EQ(first.find("[   0.000 s] COM1 19200,e,8,1 I00B (02) -> "), 0u) << first;
  EXPECT_NE(first.find("\" 2048 bytes: no reply"), std::string::npos) << first;
}

}  // namespace
}  // namespace tolvex
