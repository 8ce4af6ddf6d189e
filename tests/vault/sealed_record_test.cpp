// Sealed records, whatever back-end stores them: each payload opens only
// in the row it was sealed for, with its content matching the row's hash,
// and the age tool opens it too.
#include "vault/sealing/sealed_record.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "files/age/age_file.h"

namespace tolvex::vault::sealing {
namespace {

namespace fs = std::filesystem;

// Any digest of the whole content serves here: the binding check only
// compares what the function gives with the row's hash.
std::string Digest(const FingerRecord& r) {
  const std::string text = std::to_string(r.number) + ":" + r.finger_id + ":" + r.blocks[0] + ":" +
                           r.blocks[1] + ":" + r.blocks[2];
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

FingerRecord Record(int n) {
  FingerRecord r;
  r.number = n;
  r.finger_id = "00000000000010" + std::to_string(10 + n);
  for (size_t b = 0; b < 3; ++b) r.blocks[b] = std::string(512, char('A' + n % 6)) + char('0' + b);
  return r;
}

Binding RowOf(const std::string& serial, const FingerRecord& r) {
  return {serial, r.number, Digest(r)};
}

Identities One(const age::X25519Identity& id) {
  Identities out;
  out.push_back(*age::X25519Identity::Parse(id.SecretText()));
  return out;
}

struct Site {
  age::X25519Identity key = age::X25519Identity::Generate();
  age::X25519Identity other = age::X25519Identity::Generate();
  Recipients to{key.Recipient()};
  FingerRecord three = Record(3), four = Record(4);
  std::string Seal(const FingerRecord& r, const Binding& b) const {
    auto sealed = SealRecord(r, b, to);
    EXPECT_TRUE(sealed);
    return sealed.value_or("");
  }
};

struct Case {
  const char* name;
  // The payload stored, and the row it is found in.
  std::function<std::pair<std::string, Binding>(const Site&)> stored;
  bool with_other_key = false;
  bool without_key = false;
  Refusal refusal;
};

const Case kCases[] = {
    {"AsSealed",
     [](const Site& s) {
       return std::pair{s.Seal(s.three, RowOf("5A5A0001", s.three)), RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::None},
    {"MovedToAnotherReader",
     [](const Site& s) {
       return std::pair{s.Seal(s.three, RowOf("5A5A0001", s.three)), RowOf("5A5A0002", s.three)};
     },
     false, false, Refusal::OtherReader},
    {"MovedToAnotherFingerWithItsHash",
     [](const Site& s) {
       // The whole row's readable part copied too: finger 4's row, finger
       // 3's payload and hash.
       Binding row = RowOf("5A5A0001", s.three);
       row.finger = 4;
       return std::pair{s.Seal(s.three, RowOf("5A5A0001", s.three)), row};
     },
     false, false, Refusal::OtherFinger},
    {"SwappedWithTheNextRowsPayload",
     [](const Site& s) {
       return std::pair{s.Seal(s.four, RowOf("5A5A0001", s.four)), RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::OtherFinger},
    {"RowsHashChanged",
     [](const Site& s) {
       Binding row = RowOf("5A5A0001", s.three);
       row.sha256 = Digest(s.four);
       return std::pair{s.Seal(s.three, RowOf("5A5A0001", s.three)), row};
     },
     false, false, Refusal::OtherHash},
    {"SealedWithAHashItsContentDoesNotHave",
     [](const Site& s) {
       FingerRecord altered = s.three;
       altered.blocks[1][7] = 'Z';
       return std::pair{s.Seal(altered, RowOf("5A5A0001", s.three)), RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::HashMismatch},
    {"AByteOfThePayloadFlipped",
     [](const Site& s) {
       std::string sealed = s.Seal(s.three, RowOf("5A5A0001", s.three));
       sealed[sealed.size() - 20] ^= 0x01;
       return std::pair{sealed, RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::Damaged},
    {"Truncated",
     [](const Site& s) {
       std::string sealed = s.Seal(s.three, RowOf("5A5A0001", s.three));
       sealed.resize(sealed.size() - 17);
       return std::pair{sealed, RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::Damaged},
    {"NotAnAgeFileAtAll",
     [](const Site& s) {
       return std::pair{std::string("0123ABCD"), RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::Damaged},
    {"AnAgeFileOfOtherText",
     [](const Site& s) {
       age::EncryptTo to;
       to.recipients = s.to;
       std::string error;
       return std::pair{age::Encrypt("tolvex sealed record 1\nreader 5A5A0001\n", to, error),
                        RowOf("5A5A0001", s.three)};
     },
     false, false, Refusal::NotARecord},
    {"SealedToOtherKeys",
     [](const Site& s) {
       return std::pair{s.Seal(s.three, RowOf("5A5A0001", s.three)), RowOf("5A5A0001", s.three)};
     },
     true, false, Refusal::NotForThese},
    {"NoIdentity",
     [](const Site& s) {
       return std::pair{s.Seal(s.three, RowOf("5A5A0001", s.three)), RowOf("5A5A0001", s.three)};
     },
     false, true, Refusal::NoIdentity},
};

class BindingTest : public ::testing::TestWithParam<Case> {};

TEST_P(BindingTest, OpensOnlyInItsOwnRowWithItsOwnContent) {
  const Case& c = GetParam();
  Site site;
  const auto [sealed, row] = c.stored(site);
  const Identities ids = c.without_key      ? Identities{}
                         : c.with_other_key ? One(site.other)
                                            : One(site.key);
  const OpenedRecord opened = OpenRecord(sealed, row, ids, Digest);
  EXPECT_EQ(opened.refusal, c.refusal) << RefusalText(opened.refusal, opened.sealed_for);
  // Only this row's own payload gives its content back (a damaged one too,
  // for sealing again as it is).
  EXPECT_EQ(opened.record.has_value(),
            c.refusal == Refusal::None || c.refusal == Refusal::HashMismatch);
  if (c.refusal == Refusal::None) {
    EXPECT_EQ(*opened.record, site.three);
  }
  // Nothing of the template ever shows in the reason given.
  const std::string text = RefusalText(opened.refusal, opened.sealed_for);
  EXPECT_EQ(text.find(site.three.blocks[0].substr(0, 16)), std::string::npos);
  EXPECT_EQ(text.find(site.three.finger_id), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, BindingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SealedRecordTest, AMovedPayloadIsNamedByWhereItWasSealed) {
  Site site;
  const std::string sealed = site.Seal(site.three, RowOf("5A5A0001", site.three));
  const OpenedRecord opened =
      OpenRecord(sealed, RowOf("5A5A0009", site.three), One(site.key), Digest);
  EXPECT_EQ(RefusalText(opened.refusal, opened.sealed_for),
            "was sealed for reader 5A5A0001 finger 3: moved, refused");
}

TEST(SealedRecordTest, DeviceTextOfAnyBytesStaysOneValueAndEveryRecipientOpensIt) {
  // A serial with a line break, a space and a '%' cannot add or shift a
  // line of the payload: it comes back as it went in, and only in its row.
  Site site;
  const age::X25519Identity second = age::X25519Identity::Generate();
  const Recipients both{site.key.Recipient(), second.Recipient()};
  FingerRecord odd = site.three;
  odd.finger_id = "12 34%\nfinger 9";
  const std::string serial = "5A\n5A 00%01\x01\xff";
  const auto sealed = SealRecord(odd, RowOf(serial, odd), both);
  ASSERT_TRUE(sealed);
  for (const age::X25519Identity* id :
       {static_cast<const age::X25519Identity*>(&site.key), &second}) {
    const OpenedRecord opened = OpenRecord(*sealed, RowOf(serial, odd), One(*id), Digest);
    ASSERT_EQ(opened.refusal, Refusal::None) << RefusalText(opened.refusal, opened.sealed_for);
    EXPECT_EQ(*opened.record, odd);
  }
  EXPECT_EQ(OpenRecord(*sealed, RowOf("5A", odd), One(site.key), Digest).refusal,
            Refusal::OtherReader);
  // Two seals of one record differ (a fresh file key each): equal payloads
  // tell nothing of equal templates.
  EXPECT_NE(*SealRecord(odd, RowOf(serial, odd), both), *sealed);
}

TEST(SealedRecordTest, RecipientsRoundTripAndIdentitiesAreMatchedByKey) {
  Site site;
  const auto texts = RecipientTexts({site.key.Recipient(), site.other.Recipient()});
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("age1", 0), 0u);
  const auto back = ParseRecipients(texts);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1].key, site.other.Recipient().key);
  EXPECT_FALSE(ParseRecipients({texts[0], "age1notakey"}));
  EXPECT_TRUE(AnyIdentityIsARecipient(One(site.other), *back));
  EXPECT_FALSE(AnyIdentityIsARecipient(One(site.other), site.to));
  EXPECT_FALSE(AnyIdentityIsARecipient(Identities{}, site.to));
  EXPECT_TRUE(SameRecipients(*back, {site.other.Recipient(), site.key.Recipient()}));
  EXPECT_FALSE(SameRecipients(*back, site.to));
  EXPECT_FALSE(SameRecipients(site.to, *back));
  EXPECT_FALSE(SealRecord(site.three, RowOf("5A5A0001", site.three), Recipients{}));
}

// Debian's age opens what the vault seals, with the identity age-keygen
// made: a holder of the key is never locked into this program.
TEST(SealedRecordTest, DebiansAgeOpensASealedRecord) {
  const fs::path dir = fs::temp_directory_path() / ("tolvex-sealing-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto run = [](const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string key = (dir / "key.txt").string();
  ASSERT_EQ(run("age-keygen -o " + key + " 2>/dev/null"), 0)
      << "Debian's age (scripts/lib/deps.sh installs it)";
  std::ifstream in(key);
  std::string line, secret;
  while (std::getline(in, line))
    if (line.rfind("AGE-SECRET-KEY-1", 0) == 0) secret = line;
  const auto id = age::X25519Identity::Parse(secret);
  ASSERT_TRUE(id);
  const FingerRecord r = Record(7);
  const auto sealed = SealRecord(r, RowOf("5A5A0007", r), {id->Recipient()});
  ASSERT_TRUE(sealed);
  std::ofstream(dir / "record.age", std::ios::binary) << *sealed;
  ASSERT_EQ(run("age -d -i " + key + " -o " + (dir / "plain").string() + " " +
                (dir / "record.age").string()),
            0);
  std::ifstream plain(dir / "plain");
  const std::string text(std::istreambuf_iterator<char>(plain), {});
  EXPECT_NE(text.find("reader 5A5A0007\nfinger 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("finger_id " + r.finger_id + "\n"), std::string::npos);
  EXPECT_NE(text.find("block2 " + r.blocks[1] + "\n"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvex::vault::sealing
