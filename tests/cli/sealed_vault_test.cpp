// The sealed vault in virtual time against emulated readers: finger IDs and
// template blocks kept only encrypted to the vault's recipients, work by
// hash without a secret, content only with the identity, payloads bound to
// their rows, and a clear vault sealed (and rekeyed) leaving nothing behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "cli/backup_file.h"
#include "files/age/x25519.h"
#include "tests/cli/fleet_fixture.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::FleetWorld;
using testing::JsonLines;
using testing::SampleRecord;
using testing::SetEnv;
using testing::Site;
using testing::StoreRecord;
using Strings = std::vector<std::string>;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the vault (the file, its log, its index, a journal) as
// bytes, and what of the records' content shows anywhere in them.
struct VaultBytes {
  std::string all;
  std::vector<std::string> files;
  explicit VaultBytes(const std::string& vault) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (!fs::exists(vault + suffix)) continue;
      files.push_back(vault + suffix);
      all += ReadAll(vault + suffix);
    }
  }
  // The finger IDs and block pieces (32 characters from each block's
  // start and middle) of the records that show.
  std::vector<std::string> Showing(const std::vector<FingerRecord>& records) const {
    std::vector<std::string> found;
    for (const FingerRecord& r : records) {
      std::vector<std::string> pieces = {r.finger_id};
      for (const std::string& b : r.blocks) {
        pieces.push_back(b.substr(0, 32));
        pieces.push_back(b.substr(b.size() / 2, 32));
      }
      for (const std::string& p : pieces)
        if (all.find(p) != std::string::npos) found.push_back(p);
    }
    return found;
  }
};

// An idle second connection keeps SQLite from removing the log when tolvex
// closes the vault, so the log's bytes are there to be searched.
class HeldOpen {
 public:
  // One read attaches it to the log; it holds no transaction after that.
  explicit HeldOpen(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  ~HeldOpen() { sqlite3_close(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// Raw access to the vault file, as another program (or a fault) has it.
void Sql(const std::string& path, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "") << ": " << statement;
  sqlite3_free(error);
  sqlite3_close(db);
}

std::vector<std::string> Payloads(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT sealed FROM records ORDER BY id", -1, &s, nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    out.emplace_back(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                     size_t(sqlite3_column_bytes(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

cli::BackupContents ReadBackupFile(const std::string& path) {
  std::ifstream in(path);
  return cli::ReadBackup(in);
}

std::vector<FingerRecord> Records(const cli::BackupContents& c) {
  std::vector<FingerRecord> out;
  for (const auto& r : c.records) out.push_back(r.record);
  return out;
}

// A key of the site: its identity in a file, and its public key.
struct Key {
  age::X25519Identity id = age::X25519Identity::Generate();
  std::string file;
  Key(FleetWorld& w, const std::string& name) : file(w.Path(name)) {
    std::ofstream(file) << "# created: now\n" << id.SecretText() << "\n";
  }
  std::string Public() const { return age::RecipientText(id.Recipient()); }
};

class SealedVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records = Site(w, 2, 4);
    inv = w.Inventory({1, 2});
    vault = w.Path("site.db");
  }
  testing::CliRun Backup(Strings more = {}) {
    Strings args = {"fleet", "backup", "-i", inv, "--vault", vault, "--fingers", "1-5"};
    args.insert(args.end(), more.begin(), more.end());
    return w.Run(args);
  }
  testing::CliRun Export(const std::string& reader, const std::string& file, Strings more = {}) {
    Strings args = {"vault", "export", "--vault", vault, "--reader", reader, "-o", file};
    args.insert(args.end(), more.begin(), more.end());
    return w.Run(args);
  }
  FleetWorld w;
  Key key{w, "key.txt"};
  std::vector<FingerRecord> records;
  std::string inv, vault;
};

TEST_F(SealedVaultTest, ABackupStoresNoFingerIdOrTemplateInTheFileOrItsLog) {
  auto r = w.Run({"vault", "init", "--vault", vault, "--recipient", key.Public()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("sealed to 1 recipient"), std::string::npos) << r.out;
  {
    HeldOpen log_kept(vault);
    r = Backup();
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const VaultBytes bytes(vault);
    ASSERT_TRUE(fs::exists(vault + "-wal"));
    EXPECT_GT(fs::file_size(vault + "-wal"), 0u);
    EXPECT_EQ(bytes.Showing(records), Strings{});
  }
  // Nothing is in the readable columns; each record is one payload.
  EXPECT_EQ(Payloads(vault).size(), 10u);  // 2 readers x (4 fingers and a blank one)
  r = w.Run({"vault", "list", "--vault", vault, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto summary = JsonLines(r.out).back();
  EXPECT_EQ(summary["sealed"], true);
  EXPECT_EQ(summary["recipients"], 1);
  EXPECT_EQ(summary["records"], 10);

  // A changed finger is sealed by the next backup too, and so is a file
  // imported into the vault.
  FingerRecord changed = SampleRecord(777);
  changed.number = 2;
  StoreRecord(w.Reader(1), changed);
  ASSERT_EQ(Backup().code, 0);
  const std::string file = w.Path("other.jsonl");
  FingerRecord other = SampleRecord(555);
  other.number = 9;
  auto& third = w.AddReader(3, "5A5A0003");
  StoreRecord(third, other);
  const std::string clear = w.Path("clear.db");
  ASSERT_EQ(w.Run({"fleet", "backup", "-i", w.Inventory({3}, "three.toml"), "--vault", clear,
                   "--fingers", "9"})
                .code,
            0);
  ASSERT_EQ(w.Run({"vault", "export", "--vault", clear, "--reader", "door-3", "-o", file}).code, 0);
  r = w.Run({"vault", "import", file, "--vault", vault});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<FingerRecord> all = records;
  all.push_back(changed);
  all.push_back(other);
  EXPECT_EQ(VaultBytes(vault).Showing(all), Strings{});
  // And the one holding the identity reads them back.
  const std::string out = w.Path("door-1.jsonl");
  r = Export("door-1", out, {"--identity", key.file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Records(ReadBackupFile(out)),
            (std::vector<FingerRecord>{records[0], changed, records[2], records[3]}));
}

TEST_F(SealedVaultTest, VerifyComparesByHashWithoutAnyIdentity) {
  ASSERT_EQ(w.Run({"vault", "init", "--vault", vault, "--recipient", key.Public()}).code, 0);
  ASSERT_EQ(Backup().code, 0);
  const Strings verify = {"fleet", "verify", "-i", inv, "--vault", vault, "--fingers", "1-5"};
  auto r = w.Run(verify);
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("door-1 (serial 5A5A0001): 5 of 5 records as in the vault"),
            std::string::npos)
      << r.out;
  // A finger changed at the door, and a blank one enrolled: both differ.
  FingerRecord changed = SampleRecord(777);
  changed.number = 3;
  StoreRecord(w.Reader(2), changed);
  FingerRecord enrolled = SampleRecord(778);
  enrolled.number = 5;
  StoreRecord(w.Reader(2), enrolled);
  r = w.Run(verify);
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.out.find("door-2 (serial 5A5A0002): 3 of 5 records as in the vault; differ: 3, 5"),
            std::string::npos)
      << r.out;
  // Against door-1's records, its blank finger 5 is left out as push
  // leaves it out: known blank without opening it.
  r = w.Run({"fleet", "verify", "-i", inv, "--vault", vault, "--from", "door-1", "--only", "door-2",
             "--fingers", "1-5"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("0 of 4 records as in the vault; differ: 1, 2, 3, 4"), std::string::npos)
      << r.out;
}

// What needs the records' content refuses before anything is touched
// without an identity, or with one that is not a recipient.
TEST_F(SealedVaultTest, ContentOnlyWithAnIdentityAmongTheRecipients) {
  ASSERT_EQ(w.Run({"vault", "init", "--vault", vault, "--recipient", key.Public()}).code, 0);
  ASSERT_EQ(Backup().code, 0);
  const Key stranger(w, "stranger.txt");
  const std::string out = w.Path("out.jsonl");
  const std::vector<Strings> commands = {
      {"fleet", "push", "-i", inv, "--vault", vault, "--from", "door-1", "--to", "door-2"},
      {"vault", "export", "--vault", vault, "--reader", "door-1", "-o", out},
      {"vault", "rekey", "--vault", vault, "--recipient", stranger.Public()},
  };
  for (const Strings& command : commands) {
    w.ClearHeard(2);
    auto r = w.Run(command);
    EXPECT_EQ(r.code, 2) << command[1];
    EXPECT_EQ(r.err, "tolvex: this vault is sealed: give --identity\n") << command[1];
    Strings with = command;
    with.insert(with.end(), {"--identity", stranger.file});
    r = w.Run(with);
    EXPECT_EQ(r.code, 2) << command[1];
    EXPECT_NE(r.err.find("--identity " + stranger.file +
                         ": none of its keys is among the vault's 1 recipient"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(w.Heard(2).empty()) << command[1];
    EXPECT_FALSE(fs::exists(out));
  }
  auto r = w.Run({"vault", "recipients", "--vault", vault});
  EXPECT_EQ(r.out, key.Public() + "\n" + vault + ": sealed to 1 recipient\n");

  // With the key the push writes door-1's records into door-2.
  r = w.Run({"fleet", "push", "-i", inv, "--vault", vault, "--from", "door-1", "--to", "door-2",
             "--identity", key.file});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("door-2 (serial 5A5A0002): 4 written"), std::string::npos) << r.out;
  for (size_t n = 0; n < 4; ++n)
    EXPECT_EQ(w.Reader(2).state.records.at(n).blocks, records[n].blocks) << n + 1;
}

// A payload moved to another row, reader or finger, or altered, is refused
// and named by its row; the rest of the reader's records are used.
struct Tamper {
  const char* name;
  const char* sql;
  const char* reader;  // whose export meets it
  const char* named;   // in the refusal
};
const Tamper kTampers[] = {
    {"MovedToAnotherFinger",
     "UPDATE records SET sealed = (SELECT sealed FROM records WHERE reader = '5A5A0001' AND "
     "finger = 1) WHERE reader = '5A5A0001' AND finger = 2",
     "door-1",
     "(serial 5A5A0001) finger 2, read 2026-12-15T06:00:00Z, was sealed for reader 5A5A0001 "
     "finger 1: moved, refused"},
    {"MovedToAnotherReader",
     "UPDATE records SET sealed = (SELECT sealed FROM records WHERE reader = '5A5A0001' AND "
     "finger = 3), sha256 = (SELECT sha256 FROM records WHERE reader = '5A5A0001' AND finger = 3) "
     "WHERE reader = '5A5A0002' AND finger = 3",
     "door-2",
     "(serial 5A5A0002) finger 3, read 2026-12-15T06:00:00Z, was sealed for reader 5A5A0001 "
     "finger 3: moved, refused"},
    {"HashChanged",
     "UPDATE records SET sha256 = (SELECT sha256 FROM records WHERE reader = '5A5A0001' AND "
     "finger = 4) WHERE reader = '5A5A0001' AND finger = 3",
     "door-1",
     "(serial 5A5A0001) finger 3, read 2026-12-15T06:00:00Z, was sealed with another hash"},
    {"PayloadAltered",
     "UPDATE records SET sealed = substr(sealed, 1, length(sealed) - 40) || "
     "zeroblob(1) || substr(sealed, length(sealed) - 38) WHERE reader = '5A5A0001' AND finger = 2",
     "door-1",
     "(serial 5A5A0001) finger 2, read 2026-12-15T06:00:00Z, does not open: its sealed payload"},
    {"StoredInTheClear",
     "UPDATE records SET sealed = NULL, finger_id = '0000000000001065' WHERE reader = '5A5A0001' "
     "AND finger = 1",
     "door-1",
     "(serial 5A5A0001) finger 1, read 2026-12-15T06:00:00Z, is stored in the clear in a sealed "
     "vault"},
    {"BlankMarkChanged", "UPDATE records SET blank = 1 WHERE reader = '5A5A0001' AND finger = 4",
     "door-1",
     "(serial 5A5A0001) finger 4, read 2026-12-15T06:00:00Z, is marked blank against its "
     "content"},
};

class TamperTest : public SealedVaultTest, public ::testing::WithParamInterface<Tamper> {};

TEST_P(TamperTest, IsRefusedAndNamedByExportAndPush) {
  const Tamper& t = GetParam();
  ASSERT_EQ(w.Run({"vault", "init", "--vault", vault, "--recipient", key.Public()}).code, 0);
  ASSERT_EQ(Backup().code, 0);
  Sql(vault, t.sql);
  const std::string out = w.Path("out.jsonl");
  auto r = Export(t.reader, out, {"--identity", key.file});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(std::string("the vault's record of ") + t.reader + " " + t.named),
            std::string::npos)
      << r.err;
  const cli::BackupContents c = ReadBackupFile(out);
  EXPECT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.end_complete, false);
  // Push names it too, and writes the rest.
  const std::string target = std::string(t.reader) == "door-1" ? "door-2" : "door-1";
  r = w.Run({"fleet", "push", "-i", inv, "--vault", vault, "--from", t.reader, "--to", target,
             "--identity", key.file});
  EXPECT_EQ(r.code, 1) << r.err << r.out;
  EXPECT_NE(r.err.find(t.named), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(": 3 written"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperTest, ::testing::ValuesIn(kTampers),
                         [](const auto& info) { return std::string(info.param.name); });

// A clear vault sealed in one go: before, its blocks are there to be
// found; after, nowhere in the file, its free pages or its log; its records
// export as before; rekeyed, nothing the old key opens is left.
TEST_F(SealedVaultTest, EncryptThenRekeyLeaveNothingBehindAndKeepEveryRecord) {
  ASSERT_EQ(Backup().code, 0);
  // History and a freed page's worth: finger 2 changed and read again.
  FingerRecord changed = SampleRecord(777);
  changed.number = 2;
  StoreRecord(w.Reader(1), changed);
  ASSERT_EQ(Backup().code, 0);
  std::vector<FingerRecord> all = records;
  all.push_back(changed);
  const std::string before = w.Path("before.jsonl"), after = w.Path("after.jsonl");
  ASSERT_EQ(Export("door-1", before).code, 0);

  // Free pages full of templates: a copy made and dropped again by a
  // program whose SQLite leaves deleted content in place (Debian's zeroes
  // it by default; others, such as the Windows build's, do not).
  Sql(vault,
      "PRAGMA secure_delete = OFF; CREATE TABLE copy AS SELECT * FROM records; INSERT INTO copy "
      "SELECT * FROM copy; "
      "INSERT INTO copy SELECT * FROM copy; INSERT INTO copy SELECT * FROM copy; DROP TABLE copy");
  HeldOpen log_kept(vault);
  ASSERT_EQ(w.Run({"vault", "list", "--vault", vault}).code, 0);
  EXPECT_FALSE(VaultBytes(vault).Showing(all).empty()) << "the search finds a clear vault's";
  auto r = w.Run({"vault", "encrypt", "--vault", vault, "--recipient", key.Public()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("11 records sealed to 1 recipient"), std::string::npos) << r.out;
  EXPECT_EQ(VaultBytes(vault).Showing(all), Strings{});
  ASSERT_EQ(Export("door-1", after, {"--identity", key.file}).code, 0);
  EXPECT_EQ(Records(ReadBackupFile(after)), Records(ReadBackupFile(before)));
  // Sealed again to its own recipient, without any identity: a row found
  // in the clear (as a sealing cut short could not leave, but a program
  // writing the file could) is sealed, and the file cleaned again.
  const FingerRecord& one = records[0];
  Sql(vault, "UPDATE records SET sealed = NULL, finger_id = '" + one.finger_id + "', block1 = '" +
                 one.blocks[0] + "', block2 = '" + one.blocks[1] + "', block3 = '" + one.blocks[2] +
                 "' WHERE reader = '5A5A0001' AND finger = 1");
  EXPECT_FALSE(VaultBytes(vault).Showing({one}).empty());
  r = w.Run({"vault", "encrypt", "--vault", vault, "--recipient", key.Public()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("is sealed to 1 recipient already; 1 record stored in the clear sealed too"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(VaultBytes(vault).Showing(all), Strings{});
  ASSERT_EQ(Export("door-1", after, {"--identity", key.file}).code, 0);
  EXPECT_EQ(Records(ReadBackupFile(after)), Records(ReadBackupFile(before)));
  // Another set needs the identity: that is a rekey.
  const Key next(w, "next.txt");
  r = w.Run({"vault", "encrypt", "--vault", vault, "--recipient", next.Public()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("is sealed to 1 recipient already; vault rekey"), std::string::npos);

  const auto payloads = Payloads(vault);
  ASSERT_EQ(payloads.size(), 11u);
  for (const std::string& p : payloads) ASSERT_FALSE(p.empty());
#ifndef _WIN32
  // Debian's age opens a stored payload with the identity file.
  std::ofstream(w.Path("payload.age"), std::ios::binary) << payloads[0];
  const std::string command =
      "age -d -i " + key.file + " -o " + w.Path("payload.txt") + " " + w.Path("payload.age");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Debian's age: " << command;
  const std::string opened = ReadAll(w.Path("payload.txt"));
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const FingerRecord& rec) {
    return opened.find("finger_id " + rec.finger_id + "\nblock1 " + rec.blocks[0] + "\n") !=
           std::string::npos;
  })) << opened;
#endif

  // Rekeyed to a new key alone: the old payloads are gone from every file,
  // the old key opens nothing, the new one everything.
  r = w.Run(
      {"vault", "rekey", "--vault", vault, "--identity", key.file, "--recipient", next.Public()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("is not among the new recipients"), std::string::npos) << r.err;
  const VaultBytes rekeyed(vault);
  for (const std::string& p : payloads)
    EXPECT_EQ(rekeyed.all.find(p.substr(0, 120)), std::string::npos);  // header and key share
  EXPECT_EQ(rekeyed.Showing(all), Strings{});
  EXPECT_EQ(Export("door-1", after, {"--identity", key.file}).code, 2);
  ASSERT_EQ(Export("door-1", after, {"--identity", next.file}).code, 0);
  EXPECT_EQ(Records(ReadBackupFile(after)), Records(ReadBackupFile(before)));
}

// Another program reading the vault keeps the log from being emptied: the
// records are sealed all the same, the user is told, and the same command
// finishes once it has gone.
TEST_F(SealedVaultTest, AProgramReadingTheVaultIsNamedAndTheSameEncryptFinishes) {
  ASSERT_EQ(Backup().code, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(vault.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr),
            SQLITE_OK);
  SetEnv("TOLVEX_VAULT_BUSY_MS", "200");
  auto r = w.Run({"vault", "encrypt", "--vault", vault, "--recipient", key.Public()});
  SetEnv("TOLVEX_VAULT_BUSY_MS", nullptr);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the records are sealed, but another program is reading the vault"),
            std::string::npos)
      << r.err;
  const auto payloads = Payloads(vault);
  EXPECT_EQ(payloads.size(), 10u);
  EXPECT_TRUE(std::none_of(payloads.begin(), payloads.end(),
                           [](const std::string& p) { return p.empty(); }));
  // The file still holds what it held: the reader's snapshot needs it.
  EXPECT_FALSE(VaultBytes(vault).Showing(records).empty());
  // Done reading, still open (so that its closing does not clean up).
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  r = w.Run({"vault", "encrypt", "--vault", vault, "--recipient", key.Public()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(VaultBytes(vault).Showing(records), Strings{});
  sqlite3_close(other);
}

TEST(VaultInitTest, RefusesWhatWouldNotSeal) {
  FleetWorld w;
  const std::string vault = w.Path("site.db");
  const std::string recipients = w.Path("recipients.txt");
  std::ofstream(recipients) << "# nobody\n";
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{}, "give --recipient age1… or --recipients-file FILE"},
      {{"--recipient", "age1notakey"}, "--recipient age1notakey is not an age recipient"},
      {{"--recipients-file", recipients}, recipients + ": holds no key"},
  };
  for (const auto& [more, why] : cases) {
    Strings args = {"vault", "init", "--vault", vault};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = w.Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(vault));
  }
  const Key key(w, "key.txt");
  ASSERT_EQ(w.Run({"vault", "init", "--vault", vault, "--recipient", key.Public()}).code, 0);
  const auto again = w.Run({"vault", "init", "--vault", vault, "--recipient", key.Public()});
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.err.find("exists already"), std::string::npos);
}

TEST_F(SealedVaultTest, AClearVaultWorksAsBeforeAndSaysItIsNotSealed) {
  ASSERT_EQ(Backup().code, 0);
  auto r = w.Run({"vault", "list", "--vault", vault});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 readers, 10 records; not sealed\n"), std::string::npos) << r.out;
  r = w.Run({"vault", "recipients", "--vault", vault, "--json"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(JsonLines(r.out).back()["sealed"], false);
  r = w.Run(
      {"vault", "rekey", "--vault", vault, "--identity", key.file, "--recipient", key.Public()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("is not sealed; vault encrypt seals it"), std::string::npos) << r.err;
  // No identity is asked of a clear vault's readers of content.
  r = w.Run({"fleet", "push", "-i", inv, "--vault", vault, "--from", "door-1", "--to", "door-2"});
  EXPECT_EQ(r.code, 0) << r.err << r.out;
}

}  // namespace
}  // namespace tolvex
