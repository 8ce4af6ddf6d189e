// A backup either lands whole at its name or leaves the earlier file as it
// was; late replies never pass for the next command's; slow lines carry
// whole templates. In virtual time against emulated readers, with files on
// the real file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/backup_file.h"
#include "link/commands.h"
#include "link/hex_fields.h"
#include "tests/cli/cli_fixture.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::At;
using testing::CliWorld;
using testing::SampleRecord;
using testing::TempFile;
using Strings = std::vector<std::string>;

cli::BackupContents ReadBackupFile(const std::string& path) {
  std::ifstream in(path);
  return cli::ReadBackup(in);
}

// A folder of its own, so that the temporary files the runs make are seen.
class Folder {
 public:
  Folder() : file_("folder") { fs::create_directory(file_.path()); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(file_.path(), ec);
  }
  std::string operator/(const std::string& name) const { return file_.path() + "/" + name; }
  const std::string& path() const { return file_.path(); }
  // Every name in the folder.
  Strings Names() const {
    Strings names;
    std::error_code ec;
    for (fs::directory_iterator it(file_.path(), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempFile file_;
};

const std::string kEarlier = "an earlier backup\n";

// A reader with twenty records, on COM1.
emu::ReaderEmulator& TwentyRecords(CliWorld& w) {
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 20; ++n) testing::StoreRecord(reader, SampleRecord(n));
  return reader;
}

// Runs that end early: what was read is kept beside the name, and the
// earlier file at the name is untouched.
struct EarlyEnd {
  const char* name;
  std::function<void(CliWorld&)> arrange;
  int code;
  const char* says;
};

class BackupEndsEarlyTest : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(BackupEndsEarlyTest, EarlierFileUnchangedAndPartialKept) {
  CliWorld w;
  TwentyRecords(w);
  GetParam().arrange(w);
  Folder dir;
  const std::string file = dir / "b.jsonl";
  std::ofstream(file) << kEarlier;
  const auto r = w.Run(At(1, {"backup", "-o", file, "--json"}));
  EXPECT_EQ(r.code, GetParam().code) << r.err;
  std::ifstream earlier(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), kEarlier);
  EXPECT_EQ(dir.Names(), (Strings{"b.jsonl", "b.jsonl.partial"}));  // no temporary file left

  const cli::BackupContents partial = ReadBackupFile(file + ".partial");
  ASSERT_FALSE(partial.fatal) << *partial.fatal;
  EXPECT_FALSE(partial.ended);
  ASSERT_GE(partial.records.size(), 2u);
  ASSERT_LT(partial.records.size(), 20u);
  for (size_t i = 0; i < partial.records.size(); ++i)
    EXPECT_EQ(partial.records[i].record, SampleRecord(int(i) + 1));

  const auto summary = nlohmann::json::parse(r.out.substr(r.out.rfind("\n{") + 1));
  EXPECT_EQ(summary["complete"], false);
  EXPECT_EQ(summary["partial_file"], file + ".partial");
  EXPECT_EQ(summary["read"], partial.records.size());
  const std::string error = summary["error"];
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_NE(error.find(file + ".partial"), std::string::npos) << error;
  EXPECT_NE(error.find(file + " was left as it was"), std::string::npos) << error;
  EXPECT_TRUE(w.ports.AllClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupEndsEarlyTest,
                         ::testing::Values(EarlyEnd{"ReaderLost",
                                                    [](CliWorld& w) {
                                                      // Silent from the sixth finger on: probe,
                                                      // version, five fingers.
                                                      w.Fault(1, emu::Fault::Kind::NoReply, "",
                                                              2 + 5 * 7);
                                                    },
                                                    1, "the reader stopped answering"},
                                           EarlyEnd{"Interrupted",
                                                    [](CliWorld& w) { w.StopAt(1500); }, 130,
                                                    "interrupted"}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32  // /dev/full, removing a folder with an open file, POSIX permissions
// Runs whose file cannot be written: exit 2 with the system's reason, and
// never "complete".
struct WriteFailure {
  const char* name;
  // Returns the target; may arrange a failure during the run.
  std::function<std::string(CliWorld&, const Folder&)> arrange;
  const char* reason;
  bool earlier_survives;
  bool stops_at_once;  // the failure shows at the first write
};

class BackupWriteFailureTest : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(BackupWriteFailureTest, FailsWithTheSystemsReason) {
  CliWorld w;
  TwentyRecords(w);
  Folder dir;
  const std::string file = GetParam().arrange(w, dir);
  const auto r = w.Run(At(1, {"backup", "-o", file, "--fingers", "1-5", "--json"}));
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  const auto summary = nlohmann::json::parse(r.out.substr(r.out.rfind("\n{") + 1));
  EXPECT_EQ(summary["complete"], false);
  EXPECT_EQ(summary["exit"], 2);
  const std::string error = summary["error"];
  EXPECT_EQ(error.rfind("cannot write " + file + ": " + GetParam().reason, 0), 0u) << error;
  if (GetParam().earlier_survives) {
    std::ifstream earlier(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), kEarlier);
  }
  // The run stopped at the failure: the remaining fingers were not read.
  const Strings heard = w.Heard(1);
  if (GetParam().stops_at_once) {
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "I00O000001"), 0) << error;
  }
  EXPECT_TRUE(w.ports.AllClosed());
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupWriteFailureTest,
                         ::testing::Values(WriteFailure{"DevFull",
                                                        [](CliWorld&, const Folder&) {
                                                          return std::string("/dev/full");
                                                        },
                                                        "No space left on device", false, true},
                                           // An open file in a removed folder still takes writes:
                                           // the failure comes with the rename at the end.
                                           WriteFailure{
                                               "FolderRemovedMidRun",
                                               [](CliWorld& w, const Folder& dir) {
                                                 const std::string folder = dir / "site";
                                                 fs::create_directory(folder);
                                                 std::ofstream(folder + "/b.jsonl") << kEarlier;
                                                 w.DoAt(600, [folder] { fs::remove_all(folder); });
                                                 return folder + "/b.jsonl";
                                               },
                                               "No such file or directory", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupFileTest, ACompleteRunReplacesTheEarlierFileAndLeavesNothingElse) {
  CliWorld w;
  TwentyRecords(w);
  Folder dir;
  const std::string file = dir / "b.jsonl";
  std::ofstream(file) << kEarlier;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto r = w.Run(At(1, {"backup", "-o", file, "--fingers", "1-3"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(dir.Names(), Strings{"b.jsonl"});
  const cli::BackupContents c = ReadBackupFile(file);
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.records.size(), 3u);
  // The earlier file's permissions carry over to the new one.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(BackupFileTest, FolderOrMissingFolderIsRefusedBeforeTheReader) {
  Folder dir;
  for (const auto& [target, reason] : std::vector<std::pair<std::string, std::string>>{
           {dir.path(), "Is a directory"}, {dir / "none/b.jsonl", "No such file or directory"}}) {
    CliWorld w;
    w.AddReader(1);
    const auto r = w.Run(At(1, {"backup", "-o", target}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("cannot write " + target + ": " + reason), std::string::npos) << r.err;
    EXPECT_EQ(w.ports.Line(1).OpenCount(), 0);
  }
}

TEST(BackupFileTest, TemplateGetReplacesOnlyWithAWholeTemplate) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, SampleRecord(4));
  Folder dir;
  const std::string file = dir / "t.txt";
  std::ofstream(file) << kEarlier;
  w.Fault(1, emu::Fault::Kind::NoReply, "I00P0000042");
  EXPECT_EQ(w.Run(At(1, {"template", "get", "4", "-o", file})).code, 1);
  EXPECT_EQ(dir.Names(), Strings{"t.txt"});
  std::ifstream earlier(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), kEarlier);

  reader.SetFaults({});
  const auto r = w.Run(At(1, {"template", "get", "4", "-o", "/dev/full"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << r.err;
}

#endif  // _WIN32

// Template and restore at the slow settings, on a line whose bytes take
// their time: the reply limit counts from the end of the request on the
// wire, so a 256-character block fits.
class SlowLineTest : public ::testing::TestWithParam<int> {};

TEST_P(SlowLineTest, TemplatePutAndRestoreSucceed) {
  const int index = GetParam();
  const std::string settings = cmd::kSettingsTable[size_t(index)];
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1, index);
  w.ports.Line(1).wire_timed_writes = true;
  const FingerRecord s = SampleRecord(7);
  TempFile tpl("template.txt");
  tpl.Write(s.blocks[0] + "\n" + s.blocks[1] + "\n" + s.blocks[2] + "\n");
  auto r = w.Run(At(1, {"template", "put", "7", tpl.path()}, settings.c_str()));
  ASSERT_EQ(r.code, 0) << settings << r.err;
  EXPECT_EQ(reader.state.records[6].blocks, s.blocks);

  TempFile backup("restore.jsonl");
  backup.Write(cli::HeaderLine({"1234ABCD", "01", "03.60-01", "COM1", settings, "now"}) + "\n" +
               cli::RecordLine(SampleRecord(9)) + "\n" + cli::EndLine(1, {}) + "\n");
  r = w.Run(At(1, {"restore", backup.path(), "--verify"}, settings.c_str()));
  ASSERT_EQ(r.code, 0) << settings << r.err;
  EXPECT_EQ(reader.state.records[8].blocks, SampleRecord(9).blocks);
}

INSTANTIATE_TEST_SUITE_P(Settings, SlowLineTest, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) {
                           std::string name = cmd::kSettingsTable[size_t(info.param)];
                           for (char& c : name)
                             if (c == ',') c = '_';
                           return name;
                         });

// Replies that come after the limit (250 ms against 200) must never be
// taken for the next command's: a run either fails or shows the reader's
// own data.
struct LateReply {
  const char* name;
  const char* command;
  int times;
};

class LateReplyTest : public ::testing::TestWithParam<LateReply> {};

TEST_P(LateReplyTest, NeverExitZeroWithOtherData) {
  const LateReply& late = GetParam();
  const std::vector<Strings> runs = {{"info", "--json"},
                                     {"finger-id", "get", "2", "--json"},
                                     {"template", "get", "2", "--json"},
                                     {"backup", "-o", "-", "--fingers", "1-3"}};
  for (const Strings& args : runs) {
    CliWorld w;
    emu::ReaderEmulator& reader = w.AddReader(1);
    for (int n = 1; n <= 3; ++n) testing::StoreRecord(reader, SampleRecord(n));
    emu::Fault f;
    f.kind = emu::Fault::Kind::Delay;
    f.command = late.command;
    f.delay_ms = 250;
    f.times = late.times;
    reader.faults.push_back(f);
    const auto r = w.Run(At(1, args));
    if (r.code != 0) continue;
    const std::string what = args[0] + " with a late " + late.command;
    if (args[0] == "backup") {
      std::istringstream in(r.out);
      const cli::BackupContents c = cli::ReadBackup(in);
      ASSERT_FALSE(c.fatal) << what;
      EXPECT_EQ(c.header.serial, "1234ABCD") << what;
      EXPECT_EQ(c.header.firmware, "03.60-01") << what;
      ASSERT_EQ(c.records.size(), 3u) << what;
      for (const auto& rec : c.records)
        EXPECT_EQ(rec.record, SampleRecord(rec.record.number)) << what;
      continue;
    }
    const auto j = nlohmann::json::parse(r.out);
    if (args[0] == "info") {
      EXPECT_EQ(j["serial"], "1234ABCD") << what;
      EXPECT_EQ(j["version"], "03.60-01") << what;
      EXPECT_EQ(j["mode_digits"], "001") << what;
    } else if (args[0] == "finger-id") {
      EXPECT_EQ(j["finger_id"], SampleRecord(2).finger_id) << what;
    } else {
      EXPECT_EQ(j["blocks"], nlohmann::json(SampleRecord(2).blocks)) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LateReplyTest,
                         ::testing::Values(LateReply{"EveryProbe", "I00B", -1},
                                           LateReply{"OneBlock", "I00P", 1},
                                           LateReply{"OneFingerId", "I00O", 1},
                                           LateReply{"OneVersion", "I00V", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The late bytes are dropped once the line has been quiet, and the trace
// shows them.
TEST(LateReplyTest, TraceShowsTheDroppedBytes) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  emu::Fault f;
  f.kind = emu::Fault::Kind::Delay;
  f.command = "I00V";
  f.delay_ms = 250;
  f.times = 1;
  reader.faults.push_back(f);
  const auto r = w.Run(At(1, {"info", "--trace"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("I00V (16) -> \"\" 0 bytes: no reply"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; then 16 late bytes dropped: \"\\nV01,03.60-0176\\r\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("version   03.60-01"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tolvex
