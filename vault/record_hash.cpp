/*
 * Hashes a record's finger number, finger ID and three blocks as one colon-joined upper-case text,
 * the value rows keep as sha256.
 */
#include <cctype>

#include "vault/sha256.h"
#include "vault/vault.h"

namespace tolvex::vault {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string RecordHash(const FingerRecord& r) {
  // Case-folded, so "ab" and "AB" hash alike.
  return Sha256Hex(std::to_string(r.number) + ":" + Upper(r.finger_id) + ":" + Upper(r.blocks[0]) +
                   ":" + Upper(r.blocks[1]) + ":" + Upper(r.blocks[2]));
}

}  // namespace tolvex::vault
