#pragma once
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "link/reader_client.h"

namespace tolvex::cli {

// The backup file: JSON lines, one value per line.
//   {"type":"header","format":"tolvex-backup","format_version":1,
//    "serial":"1234ABCD","address":"01","firmware":"03.60-01",
//    "port":"COM1","settings":"19200,e,8,1","created":"2026-12-15T06:00:00Z"}
//   {"type":"finger","finger":1,"finger_id":"0123456789ABCDEF","blocks":["<256 hex>",...]}
//   ...
//   {"type":"end","records":N,"failed":[...]}
// (a vault export adds "complete":false when the run the records come from
// did not read every finger it was asked for)
// The end line is written when the run finishes; a file without one is the
// readable part of an interrupted backup. docs/cli.md describes the format.
constexpr int kBackupFormatVersion = 1;
inline constexpr const char* kBackupFormatName = "tolvex-backup";
// A record is about 850 bytes; anything much longer is not one of ours and
// is refused before it is parsed.
constexpr size_t kMaxBackupLine = 4096;

struct BackupHeader {
  std::string serial, address, firmware, port, settings, created;
};

struct BackupProblem {
  int line = 0;  // 1-based; 0 for the file as a whole
  std::string message;
};

struct BackupRecord {
  int line = 0;
  FingerRecord record;
};

struct BackupContents {
  // Set when the file cannot be used at all (no header, another format or
  // version); nothing of it may then be written to a reader.
  std::optional<std::string> fatal;
  BackupHeader header;
  std::vector<BackupRecord> records;    // good records only
  std::vector<BackupProblem> problems;  // records left out, by line
  bool ended = false;                   // the end line was seen
  int end_records = 0;                  // what the end line counts
  std::vector<int> end_failed;          // the fingers the end line lists as not read
  std::optional<bool> end_complete;     // what the end line says of it, when it does
};

// Why a file that parsed may still not hold the whole reader: an end line
// that lists failed fingers or counts other records than the file holds, or
// no end line at all. Empty when none of that applies.
std::vector<std::string> IncompleteBackupWarnings(const BackupContents& c);

std::string HeaderLine(const BackupHeader& header);
std::string RecordLine(const FingerRecord& record);
std::string EndLine(int records, const std::vector<int>& failed,
                    std::optional<bool> complete = std::nullopt);

BackupContents ReadBackup(std::istream& in);

// The text with a..f raised to A..F: the reader's own case.
std::string UpperHex(std::string text);

// Upper- or lower-case hex digits, exactly `length` of them.
bool IsHex(const std::string& text, size_t length);
constexpr size_t kBlockLength = 256;
constexpr size_t kFingerIdLength = 16;
// A record that restore would take: ID and blocks of the right length.
bool IsWholeRecord(const FingerRecord& record);
// An empty slot reads back as three blocks of zeros.
bool IsBlankTemplate(const TemplateBlocks& blocks);

}  // namespace tolvex::cli
