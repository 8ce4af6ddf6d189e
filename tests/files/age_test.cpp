// The age format: the published test vectors, our own files read back
// after every kind of damage, the key files, and files exchanged both ways
// with Debian's age and age-keygen.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "files/age/age_file.h"
#include "files/age/armour.h"
#include "files/age/bech32.h"
#include "files/age/key_files.h"
#include "tests/files/terminal_run.h"

namespace tolvex::age {
namespace {
namespace fs = std::filesystem;

// Reads a whole file as raw bytes.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns libsodium's SHA-256 of the bytes as lower-case hex. The buffer leaves room for the
// terminating NUL.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// Inflates a zlib stream 64 KiB at a time while inflate returns Z_OK. On a stream end or an error
// it returns what was produced so far.
std::string Inflate(const std::string& in) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  std::string out;
  char buffer[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return out;
}

// ---- The published vectors ------------------------------------------------

struct Vector {
  // fields is a multimap because a vector can name more than one identity.
  std::string name;
  std::multimap<std::string, std::string> fields;
  std::string file;
};

// Header lines are "key: value" up to the first empty line; everything after it is the file's
// bytes. A "compressed" field means those bytes are inflated first.
Vector LoadVector(const fs::path& path) {
  Vector v;
  v.name = path.filename().string();
  const std::string text = ReadAll(path);
  size_t at = 0;
  for (;;) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) break;
    const size_t colon = line.find(": ");
    v.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  v.file = text.substr(at);
  if (v.fields.count("compressed")) v.file = Inflate(v.file);
  return v;
}

// README.md is skipped, and names are sorted so that the parameter order is the same on every run.
std::vector<std::string> VectorNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(TOLVEX_AGE_VECTORS))
    if (e.path().filename() != "README.md") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What each expectation allows of our closed list of failures.
const std::map<std::string, std::set<OpenFailure>> kExpected = {
    {"success", {OpenFailure::None}},
    // With no identity given (a passphrase vector), nothing can match.
    {"no match", {OpenFailure::NoMatch, OpenFailure::WrongPassphrase, OpenFailure::NeedsIdentity}},
    {"HMAC failure", {OpenFailure::HeaderAltered}},
    {"header failure", {OpenFailure::HeaderDamaged, OpenFailure::Unsupported, OpenFailure::NotAge}},
    // A file that does not start with the armour's BEGIN line is not an age
    // file to us at all.
    {"armor failure", {OpenFailure::ArmourDamaged, OpenFailure::NotAge}},
    {"payload failure", {OpenFailure::PayloadDamaged}},
};

class AgeVectors : public ::testing::TestWithParam<std::string> {};

// Each vector is opened with its identities and, if it has one, its passphrase. The failure must
// be one allowed for its "expect" line.
TEST_P(AgeVectors, OpensOrFailsAsPublished) {
  const Vector v = LoadVector(fs::path(TOLVEX_AGE_VECTORS) / GetParam());
  std::vector<X25519Identity> ids;
  for (auto [it, end] = v.fields.equal_range("identity"); it != end; ++it) {
    // One post-quantum identity skips the whole vector, since none of its identities could stand
    // in for it.
    if (it->second.rfind("AGE-SECRET-KEY-PQ-", 0) == 0)
      GTEST_SKIP() << "post-quantum hybrid recipients are not implemented";
    auto id = X25519Identity::Parse(it->second);
    ASSERT_TRUE(id) << it->second;
    ids.push_back(std::move(*id));
  }
  OpenWith with{&ids, nullptr};
  int asked = 0;
  // The callback counts its calls, so the check at the end can show the passphrase is asked for at
  // most once.
  if (auto p = v.fields.find("passphrase"); p != v.fields.end())
    with.passphrase = [&, text = p->second]() -> std::optional<Secret> {
      ++asked;
      return Secret(text);
    };
  const Opened o = Decrypt(v.file, with);
  const std::string expect = v.fields.find("expect")->second;
  ASSERT_TRUE(kExpected.count(expect)) << expect;
  EXPECT_TRUE(kExpected.at(expect).count(o.failure))
      << "expected " << expect << ", got: " << o.Reason();
  if (o.failure == OpenFailure::None) {
    ASSERT_TRUE(o.plain.has_value());
    // A vector's payload field is the SHA-256 hex of the plaintext, so the plaintext is compared
    // by hash.
    EXPECT_EQ(Sha256Hex(o.plain->View()), v.fields.find("payload")->second);
  }
  // The file says whether it is a passphrase file; only then is one asked.
  EXPECT_LE(asked, 1);
}

// Test names may only hold letters, digits and underscores, so every other character of a vector's
// file name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Published, AgeVectors, ::testing::ValuesIn(VectorNames()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(uint8_t(c))) c = '_';
                           return n;
                         });

// ---- Our own files --------------------------------------------------------

std::string Plaintext(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char('A' + (i * 7 + i / 251) % 26);
  return s;
}

struct RoundTrip {
  const char* name;
  size_t size;
  bool passphrase, armour;
};

class AgeRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Sizes around the 64 KiB chunk, where the last chunk may be empty, full or
// short; written in pieces as a backup writes its lines.
TEST_P(AgeRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  const X25519Identity id = X25519Identity::Generate();
  const Secret pass(std::string("correct horse"));
  EncryptTo to;
  if (c.passphrase) {
    to.passphrase = &pass;
    to.scrypt_log_n = 10;
  } else {
    to.recipients = {X25519Identity::Generate().Recipient(), id.Recipient()};
  }
  to.armour = c.armour;
  const std::string plain = Plaintext(c.size);
  std::string file, error;
  auto e = Encryptor::Start(to, file, error);
  ASSERT_TRUE(e) << error;
  // Pieces of 850 bytes never line up with chunk edges, so the encryptor must buffer across them.
  for (size_t at = 0; at < plain.size(); at += 850) file += e->Add(plain.substr(at, 850));
  file += e->Finish();
  EXPECT_EQ(LooksArmoured(file), c.armour);
  // The first 64 plaintext bytes must not appear in the file in the clear.
  if (plain.size() >= 64) {
    EXPECT_EQ(file.find(plain.substr(0, 64)), std::string::npos);
  }

  // The identity is parsed back from its secret text, which also checks that text round-trips.
  const std::vector<X25519Identity> ids = [&] {
    std::vector<X25519Identity> v;
    v.push_back(*X25519Identity::Parse(id.SecretText()));
    return v;
  }();
  // Both an identity and a passphrase are offered; the file itself decides which one is used.
  OpenWith with{&ids, [&] { return std::optional<Secret>(Secret(std::string("correct horse"))); }};
  const Opened o = Decrypt(file, with);
  ASSERT_EQ(o.failure, OpenFailure::None) << o.Reason();
  EXPECT_EQ(o.plain->View(), plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AgeRoundTrip,
                         ::testing::Values(RoundTrip{"Empty", 0, false, false},
                                           RoundTrip{"OneByte", 1, false, true},
                                           RoundTrip{"ChunkLessOne", kChunkSize - 1, false, false},
                                           RoundTrip{"OneChunk", kChunkSize, false, true},
                                           RoundTrip{"ChunkAndOne", kChunkSize + 1, false, false},
                                           RoundTrip{"ThreeChunks", 3 * kChunkSize, true, false},
                                           RoundTrip{"PassphraseArmoured", 5000, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file altered or cut anywhere is refused as a whole, with the reason.
TEST(AgeFile, RefusesDamageWithItsReason) {
  const X25519Identity id = X25519Identity::Generate();
  EncryptTo to;
  to.recipients = {id.Recipient()};
  std::string error;
  const std::string good = Encrypt(Plaintext(2 * kChunkSize + 100), to, error);
  // The payload starts after the "--- " MAC line. It is a 16-byte nonce followed by chunks of
  // kChunkSize plus a 16-byte tag.
  const size_t payload = good.find("\n", good.find("--- ")) + 1;
  std::vector<X25519Identity> ids;
  ids.push_back(*X25519Identity::Parse(id.SecretText()));
  std::vector<X25519Identity> others;
  others.push_back(X25519Identity::Generate());

  struct Case {
    const char* what;
    std::string file;
    const std::vector<X25519Identity>* ids;
    OpenFailure expected;
  };
  // A byte changed; in the header's text, to another base64 letter.
  auto flip = [&](size_t at) {
    std::string f = good;
    if (at < payload)
      f[at] = f[at] == 'A' ? 'B' : 'A';
    else
      f[at] ^= 0x01;
    return f;
  };
  // A cut right after two full chunks leaves no final chunk, so the stream is refused even though
  // every chunk present is intact.
  const std::vector<Case> cases = {
      {"a letter of a stanza's share", flip(good.find("X25519 ") + 10), &ids, OpenFailure::NoMatch},
      {"the MAC", flip(payload - 6), &ids, OpenFailure::HeaderAltered},
      {"the payload nonce", flip(payload + 3), &ids, OpenFailure::PayloadDamaged},
      {"the first chunk", flip(payload + 16 + 100), &ids, OpenFailure::PayloadDamaged},
      {"the last chunk", flip(good.size() - 1), &ids, OpenFailure::PayloadDamaged},
      {"cut inside the last chunk", good.substr(0, good.size() - 40), &ids,
       OpenFailure::PayloadDamaged},
      {"cut after a whole chunk", good.substr(0, payload + 16 + 2 * (kChunkSize + 16)), &ids,
       OpenFailure::PayloadDamaged},
      {"cut in the header", good.substr(0, payload - 20), &ids, OpenFailure::HeaderDamaged},
      {"cut before the payload nonce", good.substr(0, payload), &ids, OpenFailure::HeaderDamaged},
      {"another identity", good, &others, OpenFailure::NoMatch},
      {"no identity", good, nullptr, OpenFailure::NeedsIdentity},
      {"a plain backup", "{\"type\":\"header\"}\n", &ids, OpenFailure::NotAge},
      {"a later version", "age-encryption.org/v2\n-> X\n\n--- AAAA\n", &ids,
       OpenFailure::Unsupported},
  };
  for (const Case& c : cases) {
    // No passphrase callback is given, so the damaged key file must fail on its identities alone.
    const Opened o = Decrypt(c.file, OpenWith{c.ids, nullptr});
    EXPECT_EQ(o.failure, c.expected) << c.what << ": " << o.Reason();
    EXPECT_FALSE(o.plain.has_value()) << c.what;
  }
}

TEST(AgeFile, PassphraseFilesNameAWrongOrMissingPassphrase) {
  const Secret pass(std::string("right"));
  EncryptTo to;
  to.passphrase = &pass;
  to.scrypt_log_n = 10;
  std::string error;
  const std::string file = Encrypt("records", to, error);
  const auto typed = [](const char* text) {
    return [text] { return std::optional<Secret>(Secret(std::string(text))); };
  };
  // A wrong passphrase and a missing callback give different failures, so the caller can say which
  // one happened.
  EXPECT_EQ(Decrypt(file, OpenWith{nullptr, typed("wrong")}).failure, OpenFailure::WrongPassphrase);
  EXPECT_EQ(Decrypt(file, OpenWith{nullptr, nullptr}).failure, OpenFailure::NeedsPassphrase);
  EXPECT_EQ(Decrypt(file, OpenWith{nullptr, typed("right")}).plain->View(), "records");
  // Both at once would let a key holder read what a passphrase guards.
  const X25519Identity id = X25519Identity::Generate();
  to.recipients = {id.Recipient()};
  // With both a passphrase and recipients, Encrypt refuses: it returns an empty string and sets an
  // error.
  EXPECT_EQ(Encrypt("x", to, error), "");
  EXPECT_NE(error, "");
}

// ---- Keys -----------------------------------------------------------------

TEST(AgeKeys, ReadsKeyFilesAsAgeWritesThem) {
  const X25519Identity a = X25519Identity::Generate(), b = X25519Identity::Generate();
  std::string error;
  // Comment lines, a CRLF ending and a blank line, as in files written by age-keygen.
  const std::string identities =
      "# created: 2026-12-16T06:00:00Z\n# public key: " + RecipientText(a.Recipient()) + "\n" +
      a.SecretText() + "\r\n\n" + b.SecretText() + "\n";
  const auto ids = ReadIdentities(identities, error);
  ASSERT_TRUE(ids) << error;
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ(RecipientText((*ids)[1].Recipient()), RecipientText(b.Recipient()));

  const auto recipients = ReadRecipients(
      "# site technicians\n" + RecipientText(a.Recipient()) + "\n\n" + RecipientText(b.Recipient()),
      error);
  ASSERT_TRUE(recipients) << error;
  EXPECT_EQ(recipients->size(), 2u);

  std::string damaged = a.SecretText();
  // One character of the secret key is changed, so its checksum no longer matches.
  damaged[20] = damaged[20] == 'Q' ? 'P' : 'Q';
  struct Bad {
    std::string text;
    bool identities;
    const char* error_has;
  };
  const std::vector<Bad> bad = {
      {"# nothing\n\n", true, "holds no key"},
      {"# key\n" + damaged + "\n", true, "line 2: the secret key does not decode"},
      {RecipientText(a.Recipient()) + "\n", true, "line 1: not an age identity"},
      {a.SecretText() + "\n", false, "line 1: not an age recipient"},
      {"ssh-ed25519 AAAAC3 user@host\n", false, "line 1: not an age recipient"},
  };
  for (const Bad& c : bad) {
    std::string why;
    const bool ok = c.identities ? ReadIdentities(c.text, why).has_value()
                                 : ReadRecipients(c.text, why).has_value();
    EXPECT_FALSE(ok) << c.text;
    EXPECT_NE(why.find(c.error_has), std::string::npos) << why;
    // A key line (it may be a secret key) is never repeated.
    std::istringstream lines(c.text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') {
        EXPECT_EQ(why.find(line), std::string::npos) << why;
      }
  }
}

TEST(AgeKeys, Bech32RefusesWhatIsNotExactlyAKey) {
  const std::string r = RecipientText(X25519Identity::Generate().Recipient());
  ASSERT_TRUE(ParseRecipient(r));
  std::string upper = r;
  for (char& c : upper) c = char(std::toupper(uint8_t(c)));
  std::string mixed = r;
  // The first letter after the "age1" prefix is changed to upper case, so the string mixes cases.
  const size_t letter = mixed.find_first_not_of("0123456789", 4);
  mixed[letter] = char(std::toupper(uint8_t(mixed[letter])));
  std::string typo = r;
  typo[12] = typo[12] == 'q' ? 'p' : 'q';
  for (const std::string& bad : {upper, mixed, typo, r.substr(0, r.size() - 1), r + "q",
                                 std::string("age1"), std::string("")})
    EXPECT_FALSE(ParseRecipient(bad)) << bad;
  // BIP 173's own valid strings decode; an identity is written upper case.
  EXPECT_TRUE(Bech32Decode("A12UEL5L"));
  EXPECT_TRUE(Bech32Decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw"));
  EXPECT_FALSE(Bech32Decode("A1G7SGD8"));  // wrong checksum
  const std::string secret = X25519Identity::Generate().SecretText();
  EXPECT_EQ(secret.rfind("AGE-SECRET-KEY-1", 0), 0u);
}

// ---- Debian's age ---------------------------------------------------------

class WithDebianAge : public ::testing::Test {
 protected:
  // Each process works in its own temporary directory. A fresh key comes from age-keygen, and the
  // test stops here if the tool is missing.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvex-age-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(Run("age-keygen -o " + Path("key.txt") + " 2>/dev/null"), 0)
        << "Debian's age (scripts/lib/deps.sh installs it)";
    std::string error;
    auto ids = ReadIdentities(ReadAll(dir_ / "key.txt"), error);
    ASSERT_TRUE(ids) << error;
    ids_ = std::move(*ids);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Returns the command's exit status, or -1 if it did not exit normally.
  static int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
  std::vector<X25519Identity> ids_;
};

TEST_F(WithDebianAge, OpensWhatWeWriteToItsKeys) {
  // Both binary and armoured files, with a plaintext longer than one chunk.
  for (bool armour : {false, true}) {
    EncryptTo to;
    to.recipients = {ids_[0].Recipient()};
    to.armour = armour;
    std::string error;
    const std::string plain = Plaintext(kChunkSize + 999);
    WriteAll(dir_ / "ours.age", Encrypt(plain, to, error));
    ASSERT_EQ(Run("age -d -i " + Path("key.txt") + " -o " + Path("out") + " " + Path("ours.age")),
              0)
        << "armour " << armour;
    EXPECT_EQ(ReadAll(dir_ / "out"), plain);
  }
}

TEST_F(WithDebianAge, WeOpenWhatItWritesWithRAndR) {
  const std::string plain = Plaintext(70000);
  WriteAll(dir_ / "plain", plain);
  WriteAll(dir_ / "recipients", "# one of two\n" +
                                    RecipientText(X25519Identity::Generate().Recipient()) + "\n" +
                                    RecipientText(ids_[0].Recipient()) + "\n");
  // Single recipient, armoured output, and a recipients file with two keys where ours is second.
  const std::vector<std::string> commands = {
      "age -r " + RecipientText(ids_[0].Recipient()),
      "age -a -r " + RecipientText(ids_[0].Recipient()),
      "age -R " + Path("recipients"),
  };
  for (const std::string& c : commands) {
    ASSERT_EQ(Run(c + " -o " + Path("theirs.age") + " " + Path("plain")), 0) << c;
    const Opened o = Decrypt(ReadAll(dir_ / "theirs.age"), OpenWith{&ids_, nullptr});
    ASSERT_EQ(o.failure, OpenFailure::None) << c << ": " << o.Reason();
    EXPECT_EQ(o.plain->View(), plain) << c;
  }
}

TEST_F(WithDebianAge, PassphraseFilesBothWaysThroughATerminal) {
  // age's own default work factor, so that this is the file age -p makes.
  WriteAll(dir_ / "plain", "passphrase-protected records\n");
  // age -p prompts for the passphrase and its confirmation, so it gets the same text twice.
  const auto made = testing::RunOnTerminal({"age", "-p", "-o", Path("theirs.age"), Path("plain")},
                                           {"pass phrase 1", "pass phrase 1"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Opened o =
      Decrypt(ReadAll(dir_ / "theirs.age"),
              OpenWith{nullptr,
                       [] { return std::optional<Secret>(Secret(std::string("pass phrase 1"))); }});
  ASSERT_EQ(o.failure, OpenFailure::None) << o.Reason();
  EXPECT_EQ(o.plain->View(), "passphrase-protected records\n");

  const Secret pass(std::string("pass phrase 2"));
  EncryptTo to;
  to.passphrase = &pass;
  // A work factor different from age's default, so age must read it from the file.
  to.scrypt_log_n = 12;
  to.armour = true;
  std::string error;
  WriteAll(dir_ / "ours.age", Encrypt("ours\n", to, error));
  const auto opened =
      testing::RunOnTerminal({"age", "-d", "-o", Path("out"), Path("ours.age")}, {"pass phrase 2"});
  ASSERT_EQ(opened.exit_code, 0) << opened.output;
  EXPECT_EQ(ReadAll(dir_ / "out"), "ours\n");
}

}  // namespace
}  // namespace tolvex::age
