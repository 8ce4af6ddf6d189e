// Encrypted backups, template files and exports, and owner-only files, in
// virtual time against emulated readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/backup_file.h"
#include "files/age/age_file.h"
#include "files/age/key_files.h"
#include "tests/cli/cli_fixture.h"
#include "vault/sqlite/sqlite_vault.h"

namespace tolvex {
namespace {

using testing::At;
using testing::CliWorld;
using testing::SampleRecord;
using testing::TempFile;
using Strings = std::vector<std::string>;

// Reads the whole file as bytes, since a partial age file is binary ciphertext and must reach
// Decrypted unchanged; a path that cannot be opened gives an empty string.
std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses a fresh identity from the secret text, so the list passed to age::Decrypt holds its own
// copy. A failed open returns "failed: " and the reason instead of throwing, so the failure
// reaches the test's assertions as text.
std::string Decrypted(const std::string& file, const age::X25519Identity& id) {
  std::vector<age::X25519Identity> ids;
  ids.push_back(*age::X25519Identity::Parse(id.SecretText()));
  const age::Opened o = age::Decrypt(file, age::OpenWith{&ids, nullptr});
  return o.plain ? std::string(o.plain->View()) : "failed: " + o.Reason();
}

// Wraps text in a stream so that decrypted output goes through the same cli::ReadBackup the
// command line uses for backup files.
cli::BackupContents Parse(const std::string& text) {
  std::istringstream in(text);
  return cli::ReadBackup(in);
}

// Two readers' worth of keys: a user's and a colleague's in a recipients file.
struct Keys {
  // Both keys are generated anew for each Keys, so nothing opened in one test can have been sealed
  // in another.
  age::X25519Identity mine = age::X25519Identity::Generate();
  age::X25519Identity colleague = age::X25519Identity::Generate();
  TempFile identity{"identity.txt"};
  TempFile recipients{"recipients.txt"};
  Keys() {
    // The identity file starts with a comment line, so each run that reads it must skip comments
    // to find the key.
    identity.Write("# created: now\n" + mine.SecretText() + "\n");
    // The recipients file names only the colleague's key; a backup given this file and --recipient
    // with Mine() is sealed to both keys.
    recipients.Write("# the site's second key\n" + age::RecipientText(colleague.Recipient()) +
                     "\n");
  }
  // Recipient text of the user's own key, in the form --recipient takes.
  std::string Mine() const { return age::RecipientText(mine.Recipient()); }
};

TEST(EncryptedBackupTest, OpensForEachRecipientAndRestoresWithTheIdentity) {
  Keys keys;
  // Each check runs once for binary output and once for armoured output.
  for (bool armour : {false, true}) {
    CliWorld w;
    emu::ReaderEmulator& reader = w.AddReader(1);
    for (int n = 1; n <= 3; ++n) testing::StoreRecord(reader, SampleRecord(n));
    TempFile file("sealed.age");
    Strings args = {"backup",      "-o",        file.path(),         "--fingers",           "1-3",
                    "--recipient", keys.Mine(), "--recipients-file", keys.recipients.path()};
    if (armour) args.push_back("--armor");
    auto r = w.Run(At(1, args));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string sealed = file.Read();
    // Nothing of a template in the file itself.
    EXPECT_EQ(sealed.find(SampleRecord(2).blocks[1].substr(0, 32)), std::string::npos);
    EXPECT_EQ(age::LooksArmoured(sealed), armour);
    // Either identity must open the file alone, which shows that both recipients were sealed in.
    for (const auto* id : {&keys.mine, &keys.colleague}) {
      const cli::BackupContents c = Parse(Decrypted(sealed, *id));
      ASSERT_FALSE(c.fatal) << armour;
      ASSERT_EQ(c.records.size(), 3u);
      EXPECT_EQ(c.records[2].record, SampleRecord(3));
      EXPECT_TRUE(c.ended);
    }

    // A second world with an empty reader takes the restore. Record numbers start at 1 and indexes
    // at 0, so finger 2 lands in records[1].
    CliWorld target;
    emu::ReaderEmulator& blank = target.AddReader(1);
    r = target.Run(At(1, {"restore", file.path(), "--identity", keys.identity.path()}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(blank.state.records[1].blocks, SampleRecord(2).blocks);
  }
}

TEST(EncryptedBackupTest, PassphraseIsAskedTwiceToWriteAndOnceToRead) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, SampleRecord(7));
  TempFile file("pass.age");
  // Writing asks for the passphrase twice, the second time as a confirmation, so two typed answers
  // are queued and exactly two prompts are expected.
  w.typed = {"site passphrase", "site passphrase"};
  auto r = w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "7", "--passphrase"}));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(w.prompts.size(), 2u);
  EXPECT_NE(w.prompts[0].find(file.path()), std::string::npos);
  // The passphrase appears nowhere in what the run printed.
  EXPECT_EQ((r.out + r.err).find("site passphrase"), std::string::npos);

  CliWorld target;
  emu::ReaderEmulator& blank = target.AddReader(1);
  // Reading asks only once, so one typed answer is enough and a second prompt would fail the count
  // below.
  target.typed = {"site passphrase"};
  r = target.Run(At(1, {"restore", file.path()}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(target.prompts.size(), 1u);
  EXPECT_EQ(blank.state.records[6].blocks, SampleRecord(7).blocks);
}

// Refused before the reader is touched, and no file is left.
TEST(EncryptedBackupTest, UnusableEncryptionOptionsTouchNothing) {
  struct Case {
    const char* what;
    Strings options;
    Strings typed;
    const char* error_has;
  };
  // Each case is refused by its options alone. typed feeds the prompts, and the empty list in "no
  // terminal" leaves nothing to answer them.
  const std::vector<Case> cases = {
      {"passphrases that differ", {"--passphrase"}, {"one", "two"}, "passphrases differ"},
      {"an empty passphrase", {"--passphrase"}, {"", ""}, "empty passphrase"},
      {"no terminal", {"--passphrase"}, {}, "asked on the terminal"},
      {"a key that is not one", {"--recipient", "age1notakey"}, {}, "not an age recipient"},
      {"both kinds", {"--passphrase", "--recipient", "age1x"}, {}, "cannot be used with"},
      {"armour alone", {"--armor"}, {}, "--armor needs"},
      {"a missing recipients file", {"--recipients-file", "/nonexistent/keys"}, {}, "cannot read"},
  };
  for (const Case& c : cases) {
    CliWorld w;
    w.AddReader(1);
    w.typed = c.typed;
    TempFile file("refused.age");
    Strings args = {"backup", "-o", file.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = w.Run(At(1, args));
    EXPECT_EQ(r.code, 2) << c.what;
    EXPECT_NE(r.err.find(c.error_has), std::string::npos) << c.what << ": " << r.err;
    // No bytes reached the reader and no file was created, not even an empty one.
    EXPECT_TRUE(w.Heard(1).empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(file.path())) << c.what;
  }
}

// The whole file is opened and authenticated before the reader is touched.
TEST(EncryptedRestoreTest, AWrongKeyOrADamagedFileWritesNothing) {
  // The same three records are sealed twice, once to the user's key and once with a passphrase, so
  // that both ways of opening can be refused.
  Keys keys;
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 3; ++n) testing::StoreRecord(reader, SampleRecord(n));
  TempFile sealed("good.age"), pass("pass.age");
  ASSERT_EQ(
      w.Run(At(1, {"backup", "-o", sealed.path(), "--fingers", "1-3", "--recipient", keys.Mine()}))
          .code,
      0);
  w.typed = {"right", "right"};
  ASSERT_EQ(w.Run(At(1, {"backup", "-o", pass.path(), "--fingers", "1-3", "--passphrase"})).code,
            0);
  const std::string good = sealed.Read();
  TempFile other_key("other.txt"), altered("altered.age"), cut("cut.age");
  other_key.Write(age::X25519Identity::Generate().SecretText() + "\n");
  std::string flipped = good;
  // Flips bit 0x20 of the byte 30 from the end, and the cut file drops the last 100 bytes; both
  // must give the same "truncated or has been altered" error.
  flipped[flipped.size() - 30] ^= 0x20;
  altered.Write(flipped);
  cut.Write(good.substr(0, good.size() - 100));

  struct Case {
    const char* what;
    std::string file;
    Strings options;
    Strings typed;
    const char* error_has;
  };
  const std::vector<Case> cases = {
      {"another identity", sealed.path(), {"--identity", other_key.path()}, {}, "no identity"},
      {"no identity", sealed.path(), {}, {}, "give --identity"},
      {"a wrong passphrase", pass.path(), {}, {"wrong"}, "passphrase is wrong"},
      {"no terminal for the passphrase", pass.path(), {}, {}, "no terminal"},
      {"an altered byte",
       altered.path(),
       {"--identity", keys.identity.path()},
       {},
       "truncated or has been altered"},
      {"a cut file",
       cut.path(),
       {"--identity", keys.identity.path()},
       {},
       "truncated or has been altered"},
      {"an identity file that is not one",
       sealed.path(),
       {"--identity", keys.recipients.path()},
       {},
       "not an age identity"},
  };
  for (const Case& c : cases) {
    CliWorld target;
    emu::ReaderEmulator& blank = target.AddReader(1);
    target.typed = c.typed;
    Strings args = {"restore", c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = target.Run(At(1, args));
    EXPECT_EQ(r.code, 2) << c.what;
    EXPECT_NE(r.err.find(c.error_has), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(target.Heard(1).empty()) << c.what;
    // Slot 0 is compared with a fresh emulator's slot 0, so any write from the restore would show
    // as a difference.
    EXPECT_EQ(blank.state.records[0].blocks, emu::ReaderEmulator().state.records[0].blocks)
        << c.what;
  }
}

// A run that ends early keeps what it read as a whole age file.
TEST(EncryptedBackupTest, InterruptedRunKeepsAnEncryptedPartialFile) {
  Keys keys;
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 20; ++n) testing::StoreRecord(reader, SampleRecord(n));
  // The run is stopped at 1000 in virtual time, partway through twenty fingers, so it exits with
  // 130 and leaves a partial file.
  w.StopAt(1000);
  TempFile file("stopped.age");
  const auto r =
      w.Run(At(1, {"backup", "-o", file.path(), "--fingers", "1-20", "--recipient", keys.Mine()}));
  EXPECT_EQ(r.code, 130);
  // The partial file must itself be a whole age file that opens with the user's key, holding at
  // least two records and no end line.
  const cli::BackupContents c = Parse(Decrypted(ReadPath(file.partial()), keys.mine));
  ASSERT_FALSE(c.fatal);
  EXPECT_GE(c.records.size(), 2u);
  EXPECT_FALSE(c.ended);
}

TEST(EncryptedTemplateTest, TemplateFileAndVaultExportRoundTrip) {
  Keys keys;
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  testing::StoreRecord(reader, SampleRecord(5));
  TempFile tpl("template.age");
  auto r = w.Run(At(1, {"template", "get", "5", "-o", tpl.path(), "--recipient", keys.Mine()}));
  ASSERT_EQ(r.code, 0) << r.err;
  // The decrypted template file starts with block 0, the first 256 characters of its text.
  EXPECT_EQ(Decrypted(tpl.Read(), keys.mine).substr(0, 256), SampleRecord(5).blocks[0]);
  CliWorld target;
  emu::ReaderEmulator& blank = target.AddReader(1);
  // Slot 9 on the second reader is records[8], and it must receive finger 5's blocks.
  r = target.Run(At(1, {"template", "put", "9", tpl.path(), "--identity", keys.identity.path()}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(blank.state.records[8].blocks, SampleRecord(5).blocks);
  // Without a file to write to, an encrypted template has nowhere to go.
  r = w.Run(At(1, {"template", "get", "5", "--recipient", keys.Mine()}));
  EXPECT_EQ(r.code, 2);

  // The vault: a backup imported, exported encrypted, imported again.
  TempFile clear("clear.jsonl"), vault("vault.db"), exported("export.age"), vault2("vault2.db");
  ASSERT_EQ(w.Run(At(1, {"backup", "-o", clear.path(), "--fingers", "5"})).code, 0);
  ASSERT_EQ(w.Run({"vault", "import", clear.path(), "--vault", vault.path()}).code, 0);
  // The reader's serial, taken from the clear backup's header, chooses which reader the vault
  // exports.
  const std::string serial = Parse(clear.Read()).header.serial;
  // The export is sealed only to the recipients file, so only the colleague's key opens it.
  r = w.Run({"vault", "export", "--vault", vault.path(), "--reader", serial, "-o", exported.path(),
             "--recipients-file", keys.recipients.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Parse(Decrypted(exported.Read(), keys.colleague)).records.size(), 1u);
  TempFile colleague_id("colleague.txt");
  colleague_id.Write(keys.colleague.SecretText() + "\n");
  r = w.Run({"vault", "import", exported.path(), "--vault", vault2.path(), "--identity",
             colleague_id.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  // The user's own identity was not a recipient of the export, so this import is refused with exit
  // 2.
  r = w.Run({"vault", "import", exported.path(), "--vault", vault2.path(), "--identity",
             keys.identity.path()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no identity given opens it"), std::string::npos) << r.err;
}

// ---- Traces ---------------------------------------------------------------

// A trace shows every exchange; template blocks and finger IDs only when
// asked for, as '*' of the same length otherwise.
TEST(TraceWithoutTemplatesTest, BlocksAndFingerIdsAreHiddenUnlessAsked) {
  const FingerRecord s = SampleRecord(5);
  TempFile tpl("put.txt"), out("b.jsonl");
  // The put file holds the three blocks one per line, the same form template get writes.
  tpl.Write(s.blocks[0] + "\n" + s.blocks[1] + "\n" + s.blocks[2] + "\n");
  struct Case {
    Strings args;
  };
  for (const bool shown : {false, true}) {
    CliWorld w;
    emu::ReaderEmulator& reader = w.AddReader(1);
    testing::StoreRecord(reader, s);
    std::string trace;
    // The three runs cover a block read, a block write and a finger ID write, and their traces are
    // joined before the check.
    for (Strings args : {Strings{"backup", "-o", out.path(), "--fingers", "5"},
                         Strings{"template", "put", "6", tpl.path()},
                         Strings{"finger-id", "set", "6", s.finger_id}}) {
      args.push_back("--trace");
      if (shown) args.push_back("--trace-templates");
      const auto r = w.Run(At(1, args));
      ASSERT_EQ(r.code, 0) << r.err;
      trace += r.err;
    }
    // Slices of two blocks and of the finger ID must appear in the trace only when
    // --trace-templates is given.
    for (const std::string& secret :
         {s.blocks[1].substr(0, 40), s.blocks[2].substr(100, 40), s.finger_id.substr(0, 12)}) {
      EXPECT_EQ(trace.find(secret) != std::string::npos, shown) << secret << "\n" << trace;
    }
    // Runs of 256 and 16 stars are the hidden values and must appear only when the templates are
    // not shown.
    EXPECT_EQ(trace.find(std::string(256, '*')) != std::string::npos, !shown) << trace;
    EXPECT_EQ(trace.find(std::string(16, '*')) != std::string::npos, !shown) << trace;
    // The probe's serial number is no template.
    EXPECT_NE(trace.find("1234ABCD"), std::string::npos);
  }
}

// ---- Owner-only files -----------------------------------------------------

mode_t ModeOf(const std::string& path) {
  // A path that cannot be stat'ed gives 0, so a missing file never passes as 0600; the mask keeps
  // the permission and special bits.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// With umask 022 a file made with the default mode would be readable by group and others, so a
// 0600 result shows that the command line sets the mode itself.
class UmaskShared : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Files there are protected by an access list, not a mode, and Wine
    // shows every file with a mode of its own making.
    GTEST_SKIP() << "file modes are a POSIX matter";
#endif
    saved_ = umask(022);
  }
  void TearDown() override {
    // The umask is restored only when SetUp got past the skip and saved it.
    if (!IsSkipped()) umask(saved_);
  }
  mode_t saved_ = 0;
};

// Every kind of file the command line writes that can hold a template, a
// finger ID or a card ID, made with the umask most users have.
TEST_F(UmaskShared, EveryFileThatCanHoldATemplateIsTheOwnersAlone) {
  CliWorld w;
  emu::ReaderEmulator& reader = w.AddReader(1);
  for (int n = 1; n <= 20; ++n) testing::StoreRecord(reader, SampleRecord(n));
  TempFile backup("b.jsonl"), stopped("s.jsonl"), tpl("t.txt"), pcap("p.pcapng"),
      on_failure("f.pcapng"), vault("v.db"), exported("e.jsonl");
  ASSERT_EQ(
      w.Run(At(1, {"backup", "-o", backup.path(), "--fingers", "1-2", "--pcap", pcap.path()})).code,
      0);
  ASSERT_EQ(w.Run(At(1, {"template", "get", "1", "-o", tpl.path()})).code, 0);
  ASSERT_EQ(w.Run({"vault", "import", backup.path(), "--vault", vault.path()}).code, 0);
  const std::string serial = Parse(backup.Read()).header.serial;
  ASSERT_EQ(
      w.Run({"vault", "export", "--vault", vault.path(), "--reader", serial, "-o", exported.path()})
          .code,
      0);
  // A failing run writes its last exchanges; a stopped one its partial file.
  CliWorld failing;
  failing.AddReader(1);
  // The block read never answers, so template get fails and writes its last exchanges to the
  // --pcap-on-failure file.
  failing.Fault(1, emu::Fault::Kind::NoReply, "I00P");
  EXPECT_NE(
      failing.Run(At(1, {"template", "get", "1", "--pcap-on-failure", on_failure.path()})).code, 0);
  // The stop at 1000 ends the twenty-finger backup with 130, which leaves stopped.partial() to be
  // checked below.
  w.StopAt(1000);
  EXPECT_EQ(w.Run(At(1, {"backup", "-o", stopped.path(), "--fingers", "1-20"})).code, 130);
  {
    // SQLite's log and shared memory, while the vault is open.
    vault::SqliteVault open(vault.path(), vault::Access::Existing);
    // A write through SawReader is what makes SQLite create the log and shared memory files.
    open.SawReader({"00000001", "01", "x"}, "", "2026-12-15T06:00:00Z");
    for (const std::string side : {"-wal", "-shm"}) {
      ASSERT_TRUE(std::filesystem::exists(vault.path() + side)) << side;
      EXPECT_EQ(ModeOf(vault.path() + side), 0600u) << side;
    }
  }
  const std::vector<std::pair<const char*, std::string>> files = {
      {"backup", backup.path()},
      {"partial backup", stopped.partial()},
      {"template", tpl.path()},
      {"pcapng trace", pcap.path()},
      {"vault", vault.path()},
      {"export", exported.path()},
      {"trace of a failed run", on_failure.path()},
  };
  // Every file must exist, since ModeOf would report 0 for a missing one.
  for (const auto& [what, path] : files) {
    ASSERT_TRUE(std::filesystem::exists(path)) << what;
    EXPECT_EQ(ModeOf(path), 0600u) << what;
  }

  // A file that exists keeps the mode its owner gave it.
  chmod(backup.path().c_str(), 0640);
  chmod(pcap.path().c_str(), 0644);
  // StopAt(0) comes before this run, which is expected to finish with exit 0.
  w.StopAt(0);
  ASSERT_EQ(
      w.Run(At(1, {"backup", "-o", backup.path(), "--fingers", "1", "--pcap", pcap.path()})).code,
      0);
  // The backup is rewritten and still carries 0640, and the pcapng trace keeps 0644.
  EXPECT_EQ(ModeOf(backup.path()), 0640u);
  EXPECT_EQ(ModeOf(pcap.path()), 0644u);
}

}  // namespace
}  // namespace tolvex
