// Polls the reader for card IDs and key texts as the window's ID monitor
// does, one line per report, until a count, a time or a signal ends it.
#include "cli/commands.h"
#include "link/commands.h"
#include "link/hex_fields.h"

namespace tolvex::cli {
namespace {
constexpr int kWaitSteps = 80;  // message processing + 1 ms pause, between polls
}  // namespace

int RunMonitor(Session& s, const MonitorOptions& o) {
  Target t;
  if (int rc = s.Locate(t)) return rc;
  if (int rc = s.Open(t)) return rc;
  ReaderClient& c = s.client();
  Clock& clock = s.env.clock;
  const uint32_t started = clock.Now();
  const uint64_t limit_ms = o.seconds > 0 ? uint64_t(o.seconds * 1000.0) : 0;
  const auto time_up = [&] { return limit_ms && clock.Now() - started >= limit_ms; };
  int reports = 0;
  bool failed = false;
  s.Note("monitoring " + t.name + " at " + t.Settings() + "; Ctrl-C stops");

  while (!s.Stopped() && !time_up() && !(o.count && reports >= o.count)) {
    bool stop = false;
    for (int i = 0; i < kWaitSteps && !stop; ++i) {
      s.env.pump.ProcessMessages();
      clock.Sleep(1);
      stop = s.Stopped() || time_up();
    }
    if (stop) break;
    if (!c.Exchange(cmd::kReadCard)) {
      failed = !s.Stopped();
      break;
    }
    if (c.LastLength() < cmd::kMinCardReplyLength) continue;  // nothing to report
    const std::string& reply = c.LastReply();
    Json line{{"port", t.name}, {"ms", clock.Now() - started}};
    std::string text;
    if (cmd::IsKeyReply(c.Frames().RxBuffer.data())) {
      if (reply.size() <= 10) continue;  // a key marker without a text
      const std::string key = cmd::KeyText(reply);
      line["key"] = key;
      text = "key " + PlainText(key);
    } else {
      const std::string card = cmd::CardIdField(reply);
      line["card"] = card;
      line["value"] = HexToInt(card);
      text = "card " + PlainText(card) + " " + std::to_string(HexToInt(card));
    }
    ++reports;
    if (s.opts.json)
      s.Line(line);
    else
      s.env.out << text << std::endl;
  }
  c.Close();
  Json summary{{"port", t.name}, {"reports", reports}};
  if (failed)
    return s.Fail(kExitReaderFailed, "the reader on " + t.name + " stopped answering", summary);
  if (s.opts.json) return s.Finish(kExitOk, summary, "");
  return kExitOk;
}

}  // namespace tolvex::cli
