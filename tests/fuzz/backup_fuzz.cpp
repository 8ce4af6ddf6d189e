// Fuzzes the backup-file reader: whatever a file holds, ReadBackup must end,
// and every record it accepts must be one that is safe to write to a
// reader: a finger number in 1..1000, seen once, a 16-hex-character finger
// ID and three blocks of 256 hex characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "cli/backup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvex;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const cli::BackupContents c = cli::ReadBackup(in);
  std::set<int> seen;
  for (const cli::BackupRecord& r : c.records) {
    const FingerRecord& f = r.record;
    if (c.fatal || f.number < 1 || f.number > 1000 || !seen.insert(f.number).second ||
        !cli::IsHex(f.finger_id, 16) || !cli::IsWholeRecord(f) || r.line < 2)
      std::abort();
  }
  return 0;
}
