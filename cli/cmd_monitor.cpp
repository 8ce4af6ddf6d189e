// Polls the reader for card IDs and key texts as the window's ID monitor
// does, one line per report, until a count, a time or a signal ends it.
#include <algorithm>

#include "cli/commands.h"
#include "link/commands.h"
#include "link/hex_fields.h"

namespace tolvex::cli {
namespace {
// Between polls, as long as the window's 80 steps of 1 ms; with no window to
// serve, one plain sleep.
constexpr uint32_t kPollPauseMs = 80;
}  // namespace

int RunMonitor(Session& s, const MonitorOptions& o) {
  Target t;
  if (int rc = s.Locate(t)) return rc;
  if (int rc = s.Open(t)) return rc;
  ReaderClient& c = s.client();
  Clock& clock = s.env.clock;
  const uint32_t started = clock.Now();
  const auto time_up = [&] { return o.limit_ms && clock.Now() - started >= *o.limit_ms; };
  int reports = 0, failed_polls = 0;
  bool failed = false, output_failed = false;
  s.Note("monitoring " + t.name + " at " + t.Settings() + "; Ctrl-C stops");

  while (!s.Stopped() && !time_up() && !(o.count && reports >= o.count)) {
    // A time limit that falls inside the pause ends the run right there.
    const uint32_t used = clock.Now() - started;
    clock.Sleep(
        uint32_t(std::min<uint64_t>(kPollPauseMs, o.limit_ms ? *o.limit_ms - used : kPollPauseMs)));
    s.env.pump.ProcessMessages();
    if (s.Stopped() || time_up()) break;
    if (!c.IsOpen() && !c.Open(t.port, t.Settings())) {
      ++failed_polls;  // the port is still gone; try again at the next poll
      continue;
    }
    if (!c.Exchange(cmd::kReadCard)) {
      if (s.Stopped()) break;
      ++failed_polls;
      if (!o.keep_going) {
        failed = true;
        break;
      }
      const std::string now = s.env.local_now();
      s.Note("tolvex: " + now + " poll failed on " + t.name + " (" + std::to_string(failed_polls) +
             " so far); going on");
      if (s.opts.json && !s.Line(Json{{"port", t.name},
                                      {"time", now},
                                      {"error", "poll failed"},
                                      {"failed_polls", failed_polls}})) {
        output_failed = true;
        break;
      }
      // An unplugged adapter leaves a dead port behind: open it afresh.
      c.Close();
      continue;
    }
    if (c.LastLength() < cmd::kMinCardReplyLength) continue;  // nothing to report
    const std::string& reply = c.LastReply();
    Json line{{"port", t.name}, {"time", s.env.local_now()}, {"ms", clock.Now() - started}};
    std::string text = s.env.local_now() + " ";
    if (cmd::IsKeyReply(c.Frames().RxBuffer.data())) {
      if (reply.size() <= 10) continue;  // a key marker without a text
      const std::string key = cmd::KeyText(reply);
      line["key"] = key;
      text += "key " + PlainText(key);
    } else {
      const std::string card = cmd::CardIdField(reply);
      // The window shows the value as a signed 32-bit number; a card ID is
      // unsigned, so both are given.
      const int32_t as_signed = HexToInt(card);
      const uint32_t as_unsigned = uint32_t(as_signed);
      line["card"] = card;
      line["value"] = as_unsigned;
      line["signed_value"] = as_signed;
      text += "card " + PlainText(card) + " " + std::to_string(as_unsigned);
      if (as_signed < 0) text += " (signed " + std::to_string(as_signed) + ")";
    }
    ++reports;
    if (s.opts.json) {
      output_failed = !s.Line(line);
    } else {
      s.Out() << text << '\n';
      s.Out().flush();
      output_failed = s.OutputFailed();
    }
    if (output_failed) break;
  }
  c.Close();
  Json summary{{"port", t.name}, {"reports", reports}, {"failed_polls", failed_polls}};
  if (output_failed) return s.Fail(kExitBadInput, s.OutputError(), summary);
  if (failed)
    return s.Fail(kExitReaderFailed, "the reader on " + t.name + " stopped answering", summary);
  if (s.opts.json) return s.Finish(kExitOk, summary, "");
  if (failed_polls) s.Note("tolvex: " + std::to_string(failed_polls) + " polls failed");
  return kExitOk;
}

}  // namespace tolvex::cli
