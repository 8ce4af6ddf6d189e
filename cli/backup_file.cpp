/*
 * Writes and reads the JSON-lines backup file. HeaderLine, RecordLine and EndLine each produce one
 * line, and ReadBackup parses a stream back into BackupContents. ReadBackup sorts lines into good
 * records, per-line problems or one fatal reason. ReadLine bounds the memory any line can take,
 * and CheckRecord validates a finger line field by field with IsHex. IncompleteBackupWarnings then
 * judges from the end line whether the parsed file holds the whole reader. Until the header line
 * is accepted any bad line is fatal; after it, bad lines are only recorded and reading goes on.
 */
#include "cli/backup_file.h"

#include <algorithm>
#include <set>

#include "cli/text_out.h"

namespace tolvex::cli {

bool IsHex(const std::string& text, size_t length) {
  // The length is checked first, so a text of the wrong length fails without a scan. Both cases
  // are accepted: "0a1B" with length 4 is hex.
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

std::string UpperHex(std::string text) {
  // Only a..f are raised; digits and any other characters are left as they are.
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return text;
}

std::vector<std::string> IncompleteBackupWarnings(const BackupContents& c) {
  std::vector<std::string> warnings;
  // Without an end line its counts mean nothing, so this one warning is all that is given.
  if (!c.ended) {
    warnings.push_back("the file has no end line: the backup that made it did not finish");
    return warnings;
  }
  if (!c.end_failed.empty()) {
    std::string list;
    // The numbers are joined with commas. The list {3, 7} gives "could not read fingers 3, 7",
    // while a single one gives "finger 3".
    for (int n : c.end_failed) list += (list.empty() ? "" : ", ") + std::to_string(n);
    warnings.push_back("the backup could not read finger" +
                       std::string(c.end_failed.size() == 1 ? " " : "s ") + list);
  } else if (c.end_complete == false) {
    warnings.push_back("the end line says the backup did not read every finger");
  }
  // Rejected lines count as held too. 998 good records plus 2 problems match an end line of 1000
  // and give no warning.
  const int held = int(c.records.size() + c.problems.size());
  if (c.end_records != held)
    warnings.push_back("the end line counts " + std::to_string(c.end_records) +
                       " records, the file holds " + std::to_string(held));
  return warnings;
}

bool IsWholeRecord(const FingerRecord& r) {
  // Only lengths and hex digits are checked, as CheckRecord does when reading.
  return IsHex(r.finger_id, kFingerIdLength) &&
         std::all_of(r.blocks.begin(), r.blocks.end(),
                     [](const std::string& b) { return IsHex(b, kBlockLength); });
}

bool IsBlankTemplate(const TemplateBlocks& blocks) {
  return std::all_of(blocks.begin(), blocks.end(), [](const std::string& b) {
    // An empty block does not count as blank. Each block must hold at least one character, and
    // every character must be '0'.
    return !b.empty() && b.find_first_not_of('0') == std::string::npos;
  });
}

std::string HeaderLine(const BackupHeader& h) {
  return JsonLine(Json{{"type", "header"},
                       {"format", kBackupFormatName},
                       {"format_version", kBackupFormatVersion},
                       {"serial", h.serial},
                       {"address", h.address},
                       {"firmware", h.firmware},
                       {"port", h.port},
                       {"settings", h.settings},
                       {"created", h.created}});
}

std::string RecordLine(const FingerRecord& r) {
  return JsonLine(Json{{"type", "finger"},
                       {"finger", r.number},
                       {"finger_id", r.finger_id},
                       {"blocks", Json::array({r.blocks[0], r.blocks[1], r.blocks[2]})}});
}

std::string EndLine(int records, const std::vector<int>& failed, std::optional<bool> complete) {
  Json j{{"type", "end"}, {"records", records}, {"failed", failed}};
  // The complete key is written only when a value is given, so plain backups keep the three-field
  // end line.
  if (complete) j["complete"] = *complete;
  return JsonLine(j);
}

namespace {

// One line without its LF, keeping at most kMaxBackupLine + 1 bytes of it:
// a file that is one endless line costs no more memory than a record.
bool ReadLine(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  // The streambuf is read directly, one character at a time, so the kept line never grows past the
  // cap.
  for (int c = buf->sbumpc(); c != std::char_traits<char>::eof(); c = buf->sbumpc()) {
    any = true;
    if (c == '\n') return true;
    // Up to kMaxBackupLine + 1 characters are kept. A 5000-byte line keeps 4097 bytes and sets
    // too_long, and the rest is consumed up to its LF.
    if (line.size() <= kMaxBackupLine)
      line.push_back(char(c));
    else
      too_long = true;
  }
  // A last line without an LF is still returned; false comes only from a stream that is already at
  // its end.
  return any;
}

std::string StringField(const Json& j, const char* key) {
  const auto it = j.find(key);
  // A missing key and a non-string value both read as "", which matches no expected type or format
  // name.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Why a record line cannot be used, or "" when it can.
std::string CheckRecord(const Json& j, FingerRecord& r) {
  const auto finger = j.find("finger");
  if (finger == j.end() || !finger->is_number_integer()) return "no finger number";
  const auto n = finger->get<long long>();
  // The range is checked on the long long before narrowing to int, so a huge number cannot wrap
  // into range.
  if (n < ReaderClient::kFirstFinger || n > ReaderClient::kLastFinger)
    return "finger number " + std::to_string(n) + " is outside 1..1000";
  r.number = int(n);
  const auto id = j.find("finger_id");
  if (id == j.end() || !id->is_string() || !IsHex(id->get<std::string>(), kFingerIdLength))
    return "finger " + std::to_string(n) + ": finger_id is not 16 hex characters";
  // r is filled step by step. On a failure the partly filled record is dropped by ReadBackup.
  r.finger_id = id->get<std::string>();
  const auto blocks = j.find("blocks");
  if (blocks == j.end() || !blocks->is_array() || blocks->size() != 3)
    return "finger " + std::to_string(n) + ": blocks is not a list of three";
  for (size_t i = 0; i < 3; ++i) {
    const Json& b = (*blocks)[i];
    if (!b.is_string() || !IsHex(b.get<std::string>(), kBlockLength))
      return "finger " + std::to_string(n) + ": block " + std::to_string(i + 1) +
             " is not 256 hex characters";
    r.blocks[i] = b.get<std::string>();
  }
  return "";
}

}  // namespace

BackupContents ReadBackup(std::istream& in) {
  BackupContents c;
  std::set<int> seen;
  std::string line;
  int number = 0;
  bool header_seen = false;
  bool too_long = false;
  while (ReadLine(in, line, too_long)) {
    // Lines are counted before blank ones are skipped, so reported line numbers match the file's
    // own 1-based lines.
    ++number;
    // A CR before the LF is dropped, so files with CRLF endings read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Before the header any problem sets fatal and the read stops. After it, the line is only
    // listed and reading goes on.
    const auto problem = [&](const std::string& message) {
      if (!header_seen) {
        c.fatal = "line " + std::to_string(number) + ": " + message +
                  " (a backup file starts with its header line)";
      } else {
        c.problems.push_back({number, message});
      }
    };
    if (too_long) {
      problem("line too long to be a record");
      if (c.fatal) return c;
      continue;
    }
    // The parse does not throw. A failed parse gives a discarded value, which is checked next.
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      problem("not a JSON object (malformed or truncated)");
      if (c.fatal) return c;
      continue;
    }
    const std::string type = StringField(j, "type");
    if (!header_seen) {
      // The first non-blank line must be a header naming this format; anything else makes the
      // whole file fatal.
      if (type != "header" || StringField(j, "format") != kBackupFormatName) {
        problem("not a " + std::string(kBackupFormatName) + " header");
        return c;
      }
      const auto version = j.find("format_version");
      if (version == j.end() || !version->is_number_integer() ||
          version->get<long long>() != kBackupFormatVersion) {
        // The message shows the version the file has, as JSON text, or "none" when the key is
        // missing.
        c.fatal = "the file is of another format version (" +
                  (version == j.end() ? std::string("none") : JsonLine(*version)) +
                  "); this tolvex reads version " + std::to_string(kBackupFormatVersion);
        return c;
      }
      // Missing or non-string header fields become empty strings.
      c.header = {StringField(j, "serial"), StringField(j, "address"),  StringField(j, "firmware"),
                  StringField(j, "port"),   StringField(j, "settings"), StringField(j, "created")};
      header_seen = true;
      continue;
    }
    // An end line is taken anywhere after the header. Values of the wrong type are ignored and
    // leave their defaults.
    if (type == "end") {
      c.ended = true;
      const auto records = j.find("records");
      if (records != j.end() && records->is_number_integer()) c.end_records = records->get<int>();
      const auto failed = j.find("failed");
      if (failed != j.end() && failed->is_array())
        for (const Json& n : *failed)
          if (n.is_number_integer()) c.end_failed.push_back(n.get<int>());
      const auto complete = j.find("complete");
      if (complete != j.end() && complete->is_boolean()) c.end_complete = complete->get<bool>();
      continue;
    }
    // A second header line lands here, as an unknown type.
    if (type != "finger") {
      problem("unknown line type \"" + type + "\"");
      continue;
    }
    FingerRecord r;
    if (const std::string why = CheckRecord(j, r); !why.empty()) {
      problem(why);
      continue;
    }
    // The first record for a finger number is kept, and each later one becomes a problem on its
    // own line.
    if (!seen.insert(r.number).second) {
      problem("finger " + std::to_string(r.number) + " appears a second time");
      continue;
    }
    c.records.push_back({number, r});
  }
  // Input that holds only blank lines, or nothing, never reaches a header and is fatal.
  if (!header_seen && !c.fatal) c.fatal = "the file is empty: no backup header";
  return c;
}

}  // namespace tolvex::cli
