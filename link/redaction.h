#pragma once
#include <string>

#include "link/wire_trace.h"

namespace tolvex {

// Traces without biometric data: a template block and a finger ID, in a
// request that writes one or in the reply that carries one, become '*' of
// the same length, so that a trace still shows every exchange, its
// lengths and its timing. Card IDs stay: they are what a trace is for.
// '*' is never one of the reader's hex digits, so a reader of the trace
// (the dissector) can tell a hidden field from a damaged one.
inline constexpr char kRedacted = '*';

// command: the request's text (no framing). True when something was hidden.
bool RedactCommandText(std::string& command);
// reply: the reply's bytes as received, LF first, for the request command.
bool RedactReply(const std::string& command, std::string& reply);

// The note an exchange with hidden fields carries in a trace file.
inline constexpr const char* kRedactedNote = "template data hidden (--trace-templates shows it)";

// Passes exchanges on with their template data hidden, and says so in the
// exchange's verdict (the pcapng comment).
class RedactingSink : public WireSink {
 public:
  explicit RedactingSink(WireSink& inner) : inner_(inner) {}
  void OnExchange(const WireExchange& exchange) override;

 private:
  WireSink& inner_;
};

}  // namespace tolvex
