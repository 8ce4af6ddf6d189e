#include "link/redaction.h"

#include <algorithm>

namespace tolvex {
namespace {

// Where the hidden fields sit. A command is "I00P" or "I01O", then the
// finger number's six digits and one more digit; a write carries the field
// after that. Replies are counted from their LF.
struct Field {
  const char* prefix;
  size_t request_at, request_length;  // in the command text; 0 length: none
  size_t read_length;                 // the command's length when it reads the field
  size_t reply_at, reply_length;      // in the reply (LF at 0)
};
constexpr Field kFields[] = {
    {"I00P", 11, 256, 11, 5, 256},  // template block: written, or read back
    {"I01O", 11, 16, 0, 0, 0},      // finger ID written
    {"I00O", 0, 0, 10, 6, 16},      // finger ID read back
};

bool Hide(std::string& text, size_t at, size_t length) {
  if (length == 0 || text.size() <= at) return false;
  const size_t end = std::min(text.size(), at + length);
  std::fill(text.begin() + long(at), text.begin() + long(end), kRedacted);
  return true;
}

const Field* FieldOf(const std::string& command) {
  for (const Field& f : kFields)
    if (command.rfind(f.prefix, 0) == 0) return &f;
  return nullptr;
}

}  // namespace

bool RedactCommandText(std::string& command) {
  const Field* f = FieldOf(command);
  return f && command.size() > f->request_at && Hide(command, f->request_at, f->request_length);
}

bool RedactReply(const std::string& command, std::string& reply) {
  const Field* f = FieldOf(command);
  if (!f || f->read_length == 0 || command.size() != f->read_length) return false;
  // Only a reply that answers this command (a frame, LF first) carries it.
  if (reply.empty() || reply[0] != '\n') return false;
  // A reply cut short still hides what came of the field, but never the
  // checksum pair and CR of a frame that ended early.
  const size_t body_end = reply.size() >= 3 ? reply.size() - 3 : 0;
  const size_t length =
      std::min(f->reply_length, body_end > f->reply_at ? body_end - f->reply_at : 0);
  return Hide(reply, f->reply_at, length);
}

void RedactingSink::OnExchange(const WireExchange& exchange) {
  WireExchange copy = exchange;
  bool hidden = false;
  // The request: the first packet written, framed as 09h text pair 0Dh.
  std::string command;
  for (WirePacket& p : copy.packets) {
    if (!p.outbound) continue;
    if (p.bytes.size() >= 4 && p.bytes[0] == '\t') {
      command = p.bytes.substr(1, p.bytes.size() - 4);
      std::string text = command;
      if (RedactCommandText(text)) {
        p.bytes.replace(1, text.size(), text);
        hidden = true;
      }
    }
    break;
  }
  // The reply: its fragments as one, hidden there, cut back into them.
  std::string reply;
  for (const WirePacket& p : copy.packets)
    if (!p.outbound) reply += p.bytes;
  if (RedactReply(command, reply)) {
    hidden = true;
    size_t at = 0;
    for (WirePacket& p : copy.packets) {
      if (p.outbound) continue;
      p.bytes = reply.substr(at, p.bytes.size());
      at += p.bytes.size();
    }
  }
  if (hidden) copy.verdict += std::string("; ") + kRedactedNote;
  inner_.OnExchange(copy);
}

}  // namespace tolvex
