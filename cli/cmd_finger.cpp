// Fingerprint records, finger IDs and templates, one finger number at a time.
#include <fstream>
#include <sstream>

#include "cli/age_files.h"
#include "cli/backup_file.h"
#include "cli/commands.h"
#include "cli/safe_file.h"
#include "link/text.h"

namespace tolvex::cli {
namespace {

// A template file: the three blocks, one per line.
std::optional<TemplateBlocks> ReadTemplateFile(std::istream& in, const std::string& path,
                                               std::string& error) {
  // Lines that are blank after Trim are skipped, and every other line fills the next slot in
  // order. The first bad line ends the read with nullopt and a message naming the path and the
  // line. A result comes back only when exactly three blocks were found.
  TemplateBlocks blocks;
  size_t count = 0;
  std::string line;
  // Counts every line read, blank ones included, so each message points at the line's real 1-based
  // position in the file.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The length is checked on the raw line before Trim, so a padded line over kMaxBackupLine
    // fails even if its block is short.
    if (line.size() > kMaxBackupLine) {
      error = path + " line " + std::to_string(number) + ": too long to be a block";
      return std::nullopt;
    }
    const std::string block = Trim(line);
    if (block.empty()) continue;
    // This comes before the hex check, so a fourth non-blank line is reported as one block too
    // many even when it is not hex.
    if (count == 3) {
      error = path + " line " + std::to_string(number) + ": more than three blocks";
      return std::nullopt;
    }
    // A block must be exactly kBlockLength hex characters; shorter, longer or non-hex text fails
    // here, and the message gives the 1-based block number, count + 1.
    if (!IsHex(block, kBlockLength)) {
      error = path + " line " + std::to_string(number) + ": block " + std::to_string(count + 1) +
              " is not 256 hex characters";
      return std::nullopt;
    }
    blocks[count++] = UpperHex(block);  // the reader's own case
  }
  // Reached at the end of input. Fewer than three blocks fails, and an empty or all-blank file
  // fails with "0 blocks".
  if (count != 3) {
    error = path + ": " + std::to_string(count) + " blocks; a template has three";
    return std::nullopt;
  }
  return blocks;
}

}  // namespace

// The action must be exactly "add" or "delete" (case matters); anything else fails with
// kExitBadInput before any port is located.
int RunFinger(Session& s, const std::string& action, int finger) {
  const bool add = action == "add";
  if (!add && action != "delete")
    return s.Fail(kExitBadInput, "finger takes add or delete, not \"" + action + "\"");
  Target t;
  // The lambda's bool tells Operate whether the reader took the change, and Operate fills t with
  // the port it used; t.name is read afterwards for the messages.
  const int rc = Operate(
      s, t, [&](ReaderClient& c) { return add ? c.AddFinger(finger) : c.DeleteFinger(finger); },
      true);
  const std::string what =
      (add ? "add" : "delete") + std::string(" finger ") + std::to_string(finger);
  // A reader failure that the session has not already reported gets a message naming this command.
  // Any other nonzero code, or one already reported, is passed back unchanged.
  if (rc == kExitReaderFailed && !s.Reported())
    return s.Fail(rc, what + ": the reader on " + t.name + " did not accept it");
  if (rc) return rc;
  return s.Finish(rc, Json{{"port", t.name}, {"finger", finger}, {"action", action}},
                  (add ? "added finger " : "deleted finger ") + std::to_string(finger));
}

int RunFingerIdGet(Session& s, int finger) {
  Target t;
  std::optional<std::string> id;
  // The reply is stored in id and success means one came, so when rc is 0 the dereference of id
  // below always has a value.
  const int rc =
      Operate(s, t, [&](ReaderClient& c) { return (id = c.GetFingerId(finger)).has_value(); });
  if (rc == kExitReaderFailed && !s.Reported())
    return s.Fail(rc, "finger " + std::to_string(finger) + ": the reader on " + t.name +
                          " did not send the finger ID");
  if (rc) return rc;
  // The JSON carries the ID as read, while the text output passes it through PlainText.
  return s.Finish(rc, Json{{"port", t.name}, {"finger", finger}, {"finger_id", *id}},
                  PlainText(*id));
}

int RunFingerIdSet(Session& s, int finger, const std::string& finger_id) {
  // Checked before the port is opened, so a malformed ID never reaches the reader; the echoed text
  // goes through PlainText.
  if (!IsHex(finger_id, kFingerIdLength))
    return s.Fail(kExitBadInput,
                  "finger ID \"" + PlainText(finger_id) + "\" is not 16 hex characters");
  // The reader's own case for its hex digits.
  const std::string id = UpperHex(finger_id);
  Target t;
  const int rc = Operate(
      s, t, [&](ReaderClient& c) { return c.SetFingerId(finger, id); }, true);
  if (rc == kExitReaderFailed && !s.Reported())
    return s.Fail(rc, "finger " + std::to_string(finger) + ": the reader on " + t.name +
                          " did not take the ID");
  if (rc) return rc;
  return s.Finish(rc, Json{{"port", t.name}, {"finger", finger}, {"finger_id", id}},
                  "finger " + std::to_string(finger) + " ID set to " + id);
}

int RunTemplateGet(Session& s, int finger, const std::string& file) {
  // The file is started before the reader is touched; an earlier file of
  // that name is replaced only by a whole template.
  std::string error;
  // SealFromOptions reports a bad age option through error rather than through its result, so
  // error is tested, not seal.
  const auto seal = SealFromOptions(s.env, s.opts.age, file, error);
  if (!error.empty()) return s.Fail(kExitBadInput, error);
  std::unique_ptr<SafeFile> out;
  // An empty name or "-" means standard output: no file is created, and the blocks are printed as
  // the text result.
  if (!file.empty() && file != "-") {
    if (!(out = SafeFile::Create(file, error))) return s.Fail(kExitBadInput, error);
    // The seal is set on the file before anything is written to it.
    if (seal && !out->Seal(seal->To())) return s.Fail(kExitBadInput, out->Error());
  } else if (seal) {
    // An encrypted template only ever goes to a named file, never to standard output.
    return s.Fail(kExitBadInput, "an encrypted template is written to a file: give -o FILE");
  }
  Target t;
  std::optional<TemplateBlocks> blocks;
  const int rc =
      Operate(s, t, [&](ReaderClient& c) { return (blocks = c.ReadTemplate(finger)).has_value(); });
  if (rc == kExitReaderFailed && !s.Reported())
    return s.Fail(rc, "finger " + std::to_string(finger) + ": the reader on " + t.name +
                          " did not send its template");
  if (rc) return rc;
  std::string text;
  // One block per line, the same layout ReadTemplateFile reads.
  for (const std::string& b : *blocks) text += PlainText(b) + "\n";
  // Both Write and Commit must succeed. A failure here is reported as kExitBadInput even though
  // the reader part already succeeded.
  if (out && !(out->Write(text) && out->Commit())) return s.Fail(kExitBadInput, out->Error());
  Json j{{"port", t.name},
         {"finger", finger},
         {"blocks", Json::array({(*blocks)[0], (*blocks)[1], (*blocks)[2]})}};
  if (out) j["file"] = file;
  // With a file, the text output is a confirmation line; without one, it is the blocks themselves.
  return s.Finish(
      rc, j, out ? "template of finger " + std::to_string(finger) + " written to " + file : text);
}

int RunTemplatePut(Session& s, int finger, const std::string& file) {
  std::string error;
  std::optional<TemplateBlocks> blocks;
  // An encrypted file is opened and authenticated whole first.
  if (auto bytes = ReadMaybeSealed(s.env, s.opts.age, file, error)) {
    SecretStream in(*bytes);
    // "-" reads standard input, and the messages call it that instead of "-".
    blocks = ReadTemplateFile(in, file == "-" ? std::string("standard input") : file, error);
  }
  // A failed file read and a failed parse both end here with kExitBadInput, before any port is
  // located.
  if (!blocks) return s.Fail(kExitBadInput, error);
  Target t;
  const int rc = Operate(
      s, t, [&](ReaderClient& c) { return c.WriteTemplate(finger, *blocks); }, true);
  if (rc == kExitReaderFailed && !s.Reported())
    return s.Fail(rc, "finger " + std::to_string(finger) + ": the reader on " + t.name +
                          " did not take the template");
  if (rc) return rc;
  return s.Finish(rc, Json{{"port", t.name}, {"finger", finger}, {"file", file}},
                  "template of finger " + std::to_string(finger) + " written to the reader");
}

}  // namespace tolvex::cli
