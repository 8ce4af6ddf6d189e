/*
 * Sets up and reports one command run. The constructor picks the serial ports: the device's own
 * ports when --device is given, then a wire capture wrapped around them when a pcap option is set.
 * It hands those ports to a ReaderClient, whose exchange hook writes trace lines to standard
 * error. Locate picks candidate ports and Search narrows them to one Target, by a parallel search
 * over several ports, the client's search over one, or at once when nothing is left to search.
 * Failures go through Fail into Finish, which sets reported_. Start belongs before the command and
 * End after it, so the capture learns the run's exit status.
 */
#include "cli/session.h"

#include "cli/trace.h"
#include "cli/wire_capture.h"
#include "link/commands.h"
#include "link/redaction.h"
#include "platform/net/device_url.h"

namespace tolvex::cli {

const char* Target::Settings() const {
  // kServerSettings (-1) cannot index the table, so it is answered before the lookup.
  if (settings_index == kServerSettings) return "the server's settings";
  return cmd::kSettingsTable[size_t(settings_index)];
}

// An exact, case-sensitive match against each table entry in turn.
int SettingsIndex(const std::string& text) {
  for (int i = 0; i < cmd::kSettingsCount; ++i)
    if (text == cmd::kSettingsTable[size_t(i)]) return i;
  return -1;
}

// started_ms_ is taken here, so trace times count from the session's creation.
Session::Session(CliEnv& e, const CommonOptions& o) : env(e), opts(o), started_ms_(e.clock.Now()) {
  SerialPorts* ports = &env.ports;
  if (!opts.device.empty() && env.device_ports) {
    // On failure device_ports_ stays null and env.ports stays in use; the reason in device_error_
    // is reported later by Locate, not here.
    device_ports_ = env.device_ports(opts.device, device_error_);
    if (device_ports_) ports = device_ports_.get();
    std::string ignored;
    // A parse error only means the settings are not fixed, so its text is dropped.
    const auto url =
        LooksLikeUrl(opts.device) ? ParseDeviceUrl(opts.device, ignored) : std::nullopt;
    // Only a raw TCP URL fixes the settings; a path or any other scheme leaves them to be
    // searched.
    settings_fixed_ = url && url->scheme == DeviceUrl::Scheme::RawTcp;
  }
  if (!opts.pcap.empty() || !opts.pcap_on_failure.empty()) {
    // The capture wraps whichever ports were chosen, and the client opens the capture's ports, so
    // every exchange passes through it; a capture problem waits for Start.
    capture_ = std::make_unique<WireCapture>(
        env, *ports, opts.pcap, opts.pcap_on_failure, [this](int port) { return NameOf(port); },
        opts.trace_templates);
    ports = &capture_->ports();
  }
  ports_ = ports;
  client_ = std::make_unique<ReaderClient>(*ports, env.clock, env.pump);
  if (opts.trace) {
    client_->on_exchange = [this](const ExchangeReport& report) {
      // Port and settings are read from the client as each exchange is reported, so the line names
      // the port actually open.
      const TracePlace at{NameOf(client_->OpenPort()), client_->OpenSettings()};
      // Template blocks and finger IDs only when asked for.
      ExchangeReport r = report;
      if (!opts.trace_templates) {
        RedactCommandText(r.command);
        // RedactReply gets the unredacted command, so it still sees which request the reply
        // answers.
        RedactReply(report.command, r.reply);
      }
      if (opts.json)
        env.err << JsonLine(TraceJson(r, started_ms_, at)) << '\n';
      else
        env.err << TraceText(r, started_ms_, at) << '\n';
      env.err.flush();
    };
  }
}

Session::~Session() = default;

int Session::Start() {
  // A capture that cannot write its file stops the run with kExitBadInput before any port is
  // touched.
  if (capture_ && !capture_->Problem().empty()) return Fail(kExitBadInput, capture_->Problem());
  return kExitOk;
}

int Session::End(int code) {
  // The port is closed before the capture finishes with the run's code; its note, if any, goes to
  // standard error and code comes back unchanged.
  client_->Close();
  if (capture_) {
    const std::string note = capture_->Finish(code);
    if (!note.empty()) env.err << note << '\n';
  }
  return code;
}

std::string Session::NameOf(int port) const {
  // With --device every port number gets the device's text, since the device serves under any COM
  // number.
  return opts.device.empty() ? PortName(port) : opts.device;
}

int Session::Locate(Target& target, bool always_search) {
  // A device that could not be set up in the constructor fails every locate here.
  if (!device_error_.empty()) return Fail(kExitBadInput, device_error_);
  std::vector<int> ports;
  // A device is always port 1, a --com gives just that number, and otherwise COM1 to COM16 are
  // tried.
  if (!opts.device.empty())
    ports = {1};
  else if (opts.com)
    ports = {opts.com};
  else
    for (int p = 1; p <= 16; ++p) ports.push_back(p);
  return Search(ports, target, always_search);
}

int Session::LocatePort(int port, Target& target) {
  return Search({port}, target, false);
}

int Session::Search(std::vector<int> ports, Target& target, bool always_search) {
  std::vector<int> settings;
  if (!opts.settings.empty()) {
    const int index = SettingsIndex(opts.settings);
    // An unknown --settings text fails before any port is opened.
    if (index < 0) return Fail(kExitBadInput, "\"" + opts.settings + "\" is not a settings text");
    settings = {index};
  } else {
    for (int i = 0; i < cmd::kSettingsCount; ++i) settings.push_back(i);
  }

  // A raw TCP port cannot be set: the reader is where its server's line is.
  if (settings_fixed_ && opts.settings.empty()) {
    target = {ports[0], Target::kServerSettings, NameOf(ports[0])};
    return kExitOk;
  }
  // With --com 3 and --settings given, the target comes back unprobed, and any problem surfaces
  // only at Open.
  if (!always_search && ports.size() == 1 && settings.size() == 1) {
    target = {ports[0], settings[0], NameOf(ports[0])};
    return kExitOk;
  }
  // Several ports are searched side by side, each as the one-port search.
  ReaderClient::SearchResult result;
  Json reports = Json::array();
  std::string report_text;
  if (ports.size() > 1) {
    // The trace hook is passed on, so parallel exchanges are traced too; search_reports_ is
    // replaced only on this branch.
    auto all = ParallelSearch(env, *ports_, ports, settings, client_->on_exchange);
    result.found = all.found;
    result.any_opened = all.any_opened;
    search_reports_ = std::move(all.ports);
    for (const PortSearchReport& r : search_reports_) {
      reports.push_back(PortReportJson(r));
      if (opts.verbose) report_text += "\n  " + PortReportText(r);
    }
  } else {
    result = client_->Search(ports, settings);
  }
  // The "ports" key appears in failure results only after a parallel search.
  const Json with_reports = reports.empty() ? Json::object() : Json{{"ports", reports}};
  if (result.found) {
    target = {result.found->port, result.found->settings_index, NameOf(result.found->port)};
    return kExitOk;
  }
  if (!result.any_opened) {
    // A single port that never opened gets PortFailure's detailed diagnosis.
    if (ports.size() == 1) return PortFailure(ports[0]);
    return Fail(kExitPortProblem, "no serial port could be opened (see tolvex ports)" + report_text,
                with_reports);
  }
  // One port with one setting reaches here only through always_search, so the message names the
  // exact place.
  if (ports.size() == 1 && settings.size() == 1)
    return Fail(kExitReaderFailed, NoReaderText({ports[0], settings[0], NameOf(ports[0])}));
  // Example: a search of COM1 to COM16 at every setting gives "no reader answered at any of the N
  // line settings", followed by the verbose per-port lines.
  return Fail(kExitReaderFailed,
              "no reader answered" + (ports.size() == 1 ? " on " + NameOf(ports[0]) : "") +
                  (settings.size() > 1
                       ? " at any of the " + std::to_string(settings.size()) + " line settings"
                       : "") +
                  report_text,
              with_reports);
}

int Session::Open(const Target& target) {
  // The port is set before opening, so even a failed open names it in the JSON result.
  SetPort(target.name);
  if (client_->Open(target.port, target.Settings())) {
    NoteLatency(target);
    return kExitOk;
  }
  return PortFailure(target.port);
}

// Why the port did not open, each cause in its own words; exit status 3.
int Session::PortFailure(int port) {
  const std::string name = NameOf(port);
  SetPort(name);
  // Without diagnose_port the problem is a default PortProblem; a holder is added only for a
  // process with a positive pid.
  const PortProblem p = env.diagnose_port ? env.diagnose_port(port, opts.device) : PortProblem{};
  Json j{{"port", name}, {"port_problem", PortProblemName(p.kind)}};
  if (p.kind == PortProblem::Kind::Held && p.holder.pid > 0) j["holder"] = HolderJson(p.holder);
  return Fail(kExitPortProblem, "cannot open " + name + ": " + PortProblemText(p), j);
}

std::string Session::NoReaderText(const Target& t) {
  return "no reader answered on " + t.name + " at " + t.Settings();
}

int Session::Finish(int code, Json result, const std::string& text) {
  reported_ = true;
  if (opts.json) {
    if (!result.is_object()) result = Json::object();
    // "port" is null until SetPort, and a result that already has "port" keeps it.
    if (!result.contains("port")) result["port"] = port_.empty() ? Json(nullptr) : Json(port_);
    result["ok"] = code == kExitOk;
    result["exit"] = code;
    // Nothing is written once standard output has failed; that case is reported below instead.
    if (!OutputFailed()) {
      Out() << JsonLine(result) << '\n';
      Out().flush();
    }
  } else if (!text.empty()) {
    (code == kExitOk ? Out() : env.err) << text << (text.back() == '\n' ? "" : "\n");
    Out().flush();
  }
  if (OutputFailed()) {
    env.err << "tolvex: " << OutputError() << '\n';
    // A failed standard output turns success into kExitBadInput; a failing code is kept.
    return code == kExitOk ? kExitBadInput : code;
  }
  return code;
}

// In JSON mode the message becomes the result's "error" field and Finish reports it; in text mode
// it is one "tolvex: " line on standard error.
int Session::Fail(int code, const std::string& message, Json result) {
  if (!result.is_object()) result = Json::object();
  result["error"] = message;
  if (opts.json) return Finish(code, result, "");
  reported_ = true;
  env.err << "tolvex: " << message << '\n';
  return code;
}

bool Session::Line(const Json& value) {
  if (OutputFailed()) return false;
  Out() << JsonLine(value) << '\n';
  Out().flush();
  return !OutputFailed();
}

void Session::NoteLatency(const Target& target) {
  // A USB adapter that holds bytes back makes every reply late by up to its
  // timer: worth a word where the exchanges are being watched.
  if (!env.latency_of || !(opts.trace || opts.verbose)) return;
  const auto ms = env.latency_of(target.port, opts.device);
  // A timer of 1 ms or less, or none known, gives no note.
  if (ms && *ms > 1)
    Note(target.name + ": the USB adapter's latency timer is " + std::to_string(*ms) +
         " ms; replies come in pieces that far apart (tolvex tune-latency)");
}

void Session::Note(const std::string& text) {
  // In JSON mode the note is dropped.
  if (!opts.json) env.err << text << '\n';
}

}  // namespace tolvex::cli
