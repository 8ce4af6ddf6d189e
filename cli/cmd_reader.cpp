// Commands that find the reader, read what it is, and change its address,
// output mode and line settings.
#include "cli/commands.h"
#include "cli/reader_modes.h"
#include "link/commands.h"
#include "platform/net/net_serial_port.h"

namespace tolvex::cli {
namespace {

// The port name and its line settings text, the start of every report that ReadAndReport builds.
Json TargetJson(const Target& t) {
  return Json{{"port", t.name}, {"settings", t.Settings()}};
}

// Probe and information read, then the report; the scan always searches,
// info goes straight to a port and settings that are both given.
int ReadAndReport(Session& s, bool always_search) {
  Target t;
  // always_search is passed to Locate: true for scan, false for info.
  if (int rc = s.Locate(t, always_search)) return rc;
  if (int rc = s.Open(t)) return rc;
  ReaderClient& c = s.client();
  // Activity is reset so the answered count tested below covers only this run's probes.
  c.ResetActivity();
  std::optional<ProbeReply> probe;
  // Up to kSearchProbes probes, stopping at the first valid reply. The information is read only
  // after a probe was answered.
  for (int i = 0; i < ReaderClient::kSearchProbes && !probe; ++i) probe = c.Probe();
  ReaderClient::Info info;
  if (probe) info = c.ReadInfo();
  // The port is closed before any report, whether or not the reader answered.
  c.Close();
  // Zero answers means total silence and gets the no-reader text. Any answer without a valid probe
  // reply means something came back late or garbled.
  if (!probe && c.GetActivity().answered == 0)
    return s.Fail(kExitReaderFailed, Session::NoReaderText(t));
  if (!probe)
    return s.Fail(kExitReaderFailed, "the reader on " + t.name + " at " + t.Settings() +
                                         " answered the probe only late or garbled (see --trace)");

  Json j = TargetJson(t);
  j["serial"] = probe->serial;
  j["address"] = probe->address;
  std::string text = "port      " + t.name + "\nsettings  " + t.Settings() + "\nserial    " +
                     PlainText(probe->serial) + "\naddress   " + PlainText(probe->address);
  if (info.version) {
    j["version"] = *info.version;
    text += "\nversion   " + PlainText(*info.version);
  }
  // Empty when the digits are missing or name no known mode, so the text shows "?" next to the raw
  // digits.
  const std::string mode = info.mode_digits ? ModeNameOf(*info.mode_digits) : "";
  if (info.mode_digits) {
    j["mode_digits"] = *info.mode_digits;
    if (!mode.empty()) j["mode"] = mode;
    text += "\nmode      " + (mode.empty() ? std::string("?") : mode) + " (" +
            PlainText(*info.mode_digits) + ")";
  }
  // What each port's search saw: always in JSON, on request in text.
  std::vector<int> also;
  for (const PortSearchReport& r : s.SearchReports()) {
    j["ports"].push_back(PortReportJson(r));
    if (s.opts.verbose) text += "\n  " + PortReportText(r);
    // Other ports whose search found a reader are collected for the note lines below.
    if (r.found && r.port != t.port) also.push_back(r.port);
  }
  // Two readers: the lower port number is taken, as the window would.
  for (int port : also) text += "\nnote      a reader also answered on COM" + std::to_string(port);
  // These failures come after j is built, so the JSON still carries what was read. The message
  // names the first read that failed: version if none came, otherwise mode.
  if (!info.mode_digits)
    return s.Fail(kExitReaderFailed,
                  "the reader on " + t.name + " answered the probe but not the " +
                      (info.version ? "mode" : "version") + " read",
                  j);
  if (mode.empty())
    return s.Fail(kExitReaderFailed,
                  "the reader on " + t.name + " sent mode digits that name no output mode (\"" +
                      PlainText(*info.mode_digits) + "\")",
                  j);
  return s.Finish(kExitOk, j, text);
}

}  // namespace

int RunScan(Session& s) {
  return ReadAndReport(s, true);
}

int RunInfo(Session& s) {
  return ReadAndReport(s, false);
}

int RunSetId(Session& s, int reader_id) {
  Target t;
  const int rc = Operate(
      s, t, [&](ReaderClient& c) { return c.SetReaderId(reader_id); }, true);
  if (rc == kExitReaderFailed && !s.Reported())
    return s.Fail(rc, "the reader on " + t.name + " did not take the address");
  if (rc) return rc;
  char id[8];
  // Two digits at least, so address 7 prints as "07".
  std::snprintf(id, sizeof id, "%02d", reader_id);
  return s.Finish(rc, Json{{"port", t.name}, {"address", id}},
                  "address set to " + std::string(id) + " on " + t.name);
}

int RunSetMode(Session& s, const std::string& mode_name) {
  // An unknown name fails before any port is touched.
  const auto mode = FindMode(mode_name);
  if (!mode) return s.Fail(kExitBadInput, "\"" + mode_name + "\" is not an output mode");
  Target t;
  ReaderClient::SetModeResult result = ReaderClient::SetModeResult::NotTaken;
  const int rc = Operate(
      s, t,
      [&](ReaderClient& c) {
        // Mode 0 passes the format in the first optional, any other mode in the second.
        result = mode->mode == 0 ? c.SetMode(0, mode->format, std::nullopt)
                                 : c.SetMode(1, std::nullopt, mode->format);
        return result == ReaderClient::SetModeResult::Done;
      },
      true);
  if (rc == kExitReaderFailed && !s.Reported()) {
    // result is kept outside the lambda, so after a failure it tells a mode that could not be read
    // (nothing sent) from a mode that was refused.
    if (result == ReaderClient::SetModeResult::ModeNotRead)
      return s.Fail(rc, "the reader on " + t.name +
                            " answered, but its present mode could not be read; nothing was set");
    return s.Fail(rc, "the reader on " + t.name + " did not take the mode");
  }
  if (rc) return rc;
  return s.Finish(rc, Json{{"port", t.name}, {"mode", mode->name}},
                  "output mode set to " + std::string(mode->name) + " on " + t.name);
}

int RunFactory(Session& s) {
  Target t;
  const int rc = Operate(
      s, t, [](ReaderClient& c) { return c.FactoryDefaults(); }, true);
  if (rc == kExitReaderFailed && !s.Reported()) {
    // No bodies exchanged means the reader never answered, so nothing was sent. Otherwise some
    // defaults may have been applied.
    if (s.client().GetActivity().bodies == 0)
      return s.Fail(rc, "the reader on " + t.name + " did not answer the probe; nothing was sent");
    return s.Fail(rc, "the reader on " + t.name +
                          " did not take all factory defaults (it may have taken some)");
  }
  if (rc) return rc;
  // The report gives the fixed default address, mode and table line; none of them is read back
  // from the reader.
  const char* line = cmd::kSettingsTable[cmd::kDefaultSettingsIndex];
  return s.Finish(
      rc, Json{{"port", t.name}, {"address", "01"}, {"mode", "wiegand26"}, {"settings", line}},
      "factory defaults set on " + t.name + ": address 01, wiegand26, line " + line);
}

int RunSetLine(Session& s, const std::string& settings) {
  // A negative index means the text is not in the settings table.
  const int index = SettingsIndex(settings);
  if (index < 0) return s.Fail(kExitBadInput, "\"" + settings + "\" is not a settings text");
  // Refused when the line settings are fixed, before anything is located or opened.
  if (s.SettingsFixed()) return s.Fail(kExitBadInput, kFixedSettingsText);
  Target t;
  if (int rc = s.Locate(t)) return rc;
  if (int rc = s.Open(t)) return rc;
  ReaderClient& c = s.client();
  c.ResetActivity();
  const bool taken = c.SetBaudRate(index);
  c.Close();
  Json j{
      {"port", t.name}, {"old_settings", t.Settings()}, {"settings", settings}, {"taken", taken}};
  // No bodies exchanged means the reader never answered, so the change was not sent at all.
  if (!taken && c.GetActivity().bodies == 0)
    return s.Fail(kExitReaderFailed, Session::NoReaderText(t) + "; nothing was sent", j);
  if (!taken)
    return s.Fail(kExitReaderFailed, "the reader on " + t.name + " did not take " + settings, j);

  // A reader that took the change but cannot be reached at the new line
  // settings is the usual "lost reader": say where it still answers.
  const auto answers_at = [&](const char* text) {
    // Reopens the port at the given settings and probes up to kSearchProbes times, pausing
    // kFramePauseMs before each probe.
    if (!c.Open(t.port, text)) return false;
    bool answered = false;
    for (int i = 0; i < ReaderClient::kSearchProbes && !answered; ++i) {
      s.env.clock.Sleep(ReaderClient::kFramePauseMs);
      answered = c.Probe().has_value();
    }
    c.Close();
    return answered;
  };
  // The new settings are tried first. The old ones are tried only when the new ones get no answer,
  // to tell the user where the reader still is.
  const bool at_new = answers_at(settings.c_str());
  j["answers_at_new"] = at_new;
  if (at_new)
    return s.Finish(
        kExitOk, j,
        "line settings set to " + settings + " on " + t.name + "; the reader answers there");
  const bool at_old = answers_at(t.Settings());
  j["answers_at_old"] = at_old;
  // The reader took the change but cannot be reached at it, so this fails even when the reader
  // still answers at the old settings.
  return s.Fail(kExitReaderFailed,
                "the reader took " + settings + " but does not answer there; " +
                    (at_old ? std::string("it still answers at ") + t.Settings()
                            : std::string("it does not answer at ") + t.Settings() + " either"),
                j);
}

}  // namespace tolvex::cli
