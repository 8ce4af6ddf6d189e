// The vault file: hashes, foreign keys, and every kind of file it refuses.
#include "cli/vault/vault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/vault/sha256.h"
#include "tests/cli/fleet_fixture.h"

namespace tolvex {
namespace {

using cli::Vault;
using cli::VaultError;

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(cli::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cli::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding.
  EXPECT_EQ(cli::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Lower-casing the hex of block 1 leaves the hash unchanged, while a different finger number
// changes it, so the number is hashed along with the blocks.
TEST(VaultTest, RecordHashIgnoresTheCaseOfHexButNotTheFingerNumber) {
  FingerRecord a = testing::SampleRecord(3), b = a;
  for (char& c : b.blocks[1]) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(cli::RecordHash(a), cli::RecordHash(b));
  b.number = 4;
  EXPECT_NE(cli::RecordHash(a), cli::RecordHash(b));
}

// `path` lies in the FleetWorld's folder. `Made` builds a vault holding reader 5A5A0001 with 20
// records from one backup run. `Refusal` opens a file as Existing and returns the VaultError text,
// or "" if the vault opens. `Sql` edits the raw database underneath the Vault class.
class VaultFileTest : public ::testing::Test {
 protected:
  // SawReader runs before AddRecord because a record of an unseen reader is refused (next test).
  // The Vault closes when `v` leaves scope, before the path is used.
  std::string Made() {
    Vault v(path, Vault::Access::CreateIfMissing);
    v.SawReader({"5A5A0001", "01", "03.60-01"}, "door-1", "t0");
    const int64_t run = v.BeginRun("backup", "t0");
    for (int n = 1; n <= 20; ++n)
      v.AddRecord("5A5A0001", testing::SampleRecord(n), run, "t1", "03.60-01");
    return path;
  }
  std::string Refusal(const std::string& file) {
    try {
      Vault v(file, Vault::Access::Existing);
    } catch (const VaultError& e) {
      return e.what();
    }
    return "";
  }
  void Sql(const std::string& sql) {
    cli::sql::Db db(path, cli::sql::Db::Mode::Create);
    db.Exec(sql);
  }
  testing::FleetWorld w;  // for its folder
  std::string path = w.Path("site.db");
};

// No SawReader call here, so FFFFFFFF is unknown. The failed add must leave no record behind for
// that serial.
TEST_F(VaultFileTest, ARecordOfAnUnknownReaderIsRefusedByItsForeignKey) {
  Vault v(path, Vault::Access::CreateIfMissing);
  const int64_t run = v.BeginRun("backup", "t0");
  EXPECT_THROW(v.AddRecord("FFFFFFFF", testing::SampleRecord(1), run, "t1", "03.60-01"),
               VaultError);
  EXPECT_TRUE(v.LatestRecords("FFFFFFFF").empty());
}

// Each step starts from no file: Sql opens with Create, and the file is removed between cases. The
// steps are missing, 4096 bytes of 'x', a database without vault tables, and a real vault with its
// user_version raised past the highest known version, 2.
TEST_F(VaultFileTest, MissingEmptyForeignNewerAndGarbageFilesAreRefused) {
  EXPECT_NE(Refusal(path).find("no vault at"), std::string::npos);
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  EXPECT_NE(Refusal(path).find("file is not a database"), std::string::npos) << Refusal(path);
  std::filesystem::remove(path);
  Sql("CREATE TABLE other (a)");
  EXPECT_NE(Refusal(path).find("not a tolvex vault"), std::string::npos) << Refusal(path);
  std::filesystem::remove(path);
  Made();
  Sql("PRAGMA user_version = 7");
  EXPECT_NE(Refusal(path).find("schema version 7; this tolvex knows versions up to 2"),
            std::string::npos)
      << Refusal(path);
}

// Swapping the column order in the index's stored definition leaves the pages readable but makes
// the index disagree with its table.
TEST_F(VaultFileTest, ADamagedFileIsRefusedWithIntegrityChecksReason) {
  Made();
  // An index that no longer matches its table: every page is sound, only
  // the integrity check sees it.
  Sql("PRAGMA writable_schema = ON; "
      "UPDATE sqlite_master SET sql = replace(sql, '(reader, finger, id)', '(finger, reader, id)') "
      "WHERE name = 'records_by_finger'");
  const std::string why = Refusal(path);
  EXPECT_NE(why.find("is damaged"), std::string::npos) << why;
}

// The TRUNCATE checkpoint moves the log's pages into the main file and empties the log. Halving
// the main file then really loses committed data rather than only the copy in -wal. Only some
// refusal is required, not a set message.
TEST_F(VaultFileTest, AFileCutShortIsRefused) {
  Made();
  {
    cli::sql::Db db(path, cli::sql::Db::Mode::ReadWrite);
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size / 2);
  EXPECT_NE(Refusal(path), "");
}

}  // namespace
}  // namespace tolvex
