// Opening an encrypted backup of 1,000 records: the whole file read,
// authenticated and decrypted in memory, as restore does before it touches
// a reader. Prints its detail and a ROW line for scripts/bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/backup_file.h"
#include "files/age/age_file.h"

using namespace tolvex;

int main(int argc, char** argv) {
  // --recipient: prints a fresh public key for scripts/bench to encrypt to.
  if (argc > 1 && std::string(argv[1]) == "--recipient") {
    std::printf("%s\n", age::RecipientText(age::X25519Identity::Generate().Recipient()).c_str());
    return 0;
  }
  // 1,000 records as a backup holds them, each with its own blocks.
  std::string plain = cli::HeaderLine({"1234ABCD", "01", "03.60-01", "COM1", "115200,e,8,1",
                                       "2026-12-16T06:00:00Z"}) +
                      "\n";
  for (int n = 1; n <= 1000; ++n) {
    FingerRecord r;
    r.number = n;
    char id[17];
    std::snprintf(id, sizeof id, "%016X", 0xF1000u + unsigned(n));
    r.finger_id = id;
    for (size_t b = 0; b < 3; ++b) {
      std::string block;
      for (int i = 0; i < 64; ++i) {
        char four[5];
        std::snprintf(four, sizeof four, "%04X", (n * 7919 + int(b) * 104729 + i * 31) & 0xFFFF);
        block += four;
      }
      r.blocks[b] = block;
    }
    plain += cli::RecordLine(r) + "\n";
  }
  plain += cli::EndLine(1000, {}) + "\n";

  const age::X25519Identity id = age::X25519Identity::Generate();
  age::EncryptTo to;
  to.recipients = {id.Recipient()};
  std::string error;
  const std::string file = age::Encrypt(plain, to, error);
  std::vector<age::X25519Identity> ids;
  ids.push_back(*age::X25519Identity::Parse(id.SecretText()));

  std::vector<double> ms;
  for (int run = 0; run < 21; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    const age::Opened o = age::Decrypt(file, age::OpenWith{&ids, nullptr});
    const auto t1 = std::chrono::steady_clock::now();
    if (!o.plain || o.plain->size() != plain.size()) {
      std::fprintf(stderr, "decryption failed: %s\n", o.Reason().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf(
      "  a 1,000-record backup: %zu bytes clear, %zu encrypted; opened in %.2f ms"
      " (median of %zu, fastest %.2f, slowest %.2f)\n",
      plain.size(), file.size(), median, ms.size(), ms.front(), ms.back());
  std::printf("ROW\tdecrypting a 1,000-record backup (median of %zu)\t%.1f ms\t-\t-\t< 50 ms\t%s\n",
              ms.size(), median, median < 50 ? "yes" : "NO");
  return 0;
}
