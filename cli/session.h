#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/age_files.h"
#include "cli/cli_env.h"
#include "cli/exit_codes.h"
#include "cli/parallel_scan.h"
#include "cli/text_out.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// The options every command takes.
struct CommonOptions {
  int com = 0;                        // 1..16; 0 when not given
  bool com_from_environment = false;  // com came from TOLVEX_COM, not --com
  std::string device;                 // a device path instead of a COM number
  std::string settings;               // one of the settings texts; "" to search
  bool json = false;
  bool trace = false;
  bool verbose = false;          // the scan: what each port's search saw
  std::string pcap;              // --pcap FILE: every exchange, as it happens
  std::string pcap_on_failure;   // --pcap-on-failure FILE: the last 64, if the run fails
  bool trace_templates = false;  // traces show template blocks and finger IDs
  AgeOptions age;                // encrypted files: to whom, or with what to open them
};

// Where the reader is, found or given.
struct Target {
  int port = 0;
  int settings_index = 0;
  std::string name;  // "COM3", or the device path or URL
  // kServerSettings: a raw TCP port, at whatever settings its server has.
  static constexpr int kServerSettings = -1;
  const char* Settings() const;
};

// One run of a command: the client on the chosen ports, the trace, and the
// output in text or JSON.
class Session {
 public:
  Session(CliEnv& env, const CommonOptions& options);
  ~Session();
  // Before the command: 0, or the exit status when a trace file cannot be
  // written. After it: closes the port, writes what the trace options ask
  // for the run's outcome, and returns the exit status.
  int Start();
  int End(int code);

  CliEnv& env;
  const CommonOptions& opts;
  ReaderClient& client() { return *client_; }

  // The port and settings given, or found by searching as the scan does
  // (every port and every setting that is not given). Prints why on failure
  // and returns the exit status then.
  int Locate(Target& target, bool always_search = false);
  // The same for one COM number, whatever --com says.
  int LocatePort(int port, Target& target);
  // Opens the target's port; prints why and returns 3 when it cannot.
  int Open(const Target& target);
  // The open port with its settings, for messages.
  static std::string PortName(int port) { return "COM" + std::to_string(port); }
  std::string NameOf(int port) const;

  // The final report: JSON object (with "ok", "exit" and "port") or text
  // lines. A result that cannot be written to standard output turns a
  // success into exit status 2, with the system's reason on standard error.
  int Finish(int code, Json result, const std::string& text);
  int Fail(int code, const std::string& message, Json result = Json::object());
  // True once Finish or Fail has reported the run's outcome.
  bool Reported() const { return reported_; }
  // A JSON line for runs that report as they go; false when the output
  // can no longer be written.
  bool Line(const Json& value);
  // A note on stderr (text mode only; in JSON mode the note is in the result).
  void Note(const std::string& text);
  bool Stopped() const { return env.stop_requested(); }
  // The --device is a raw TCP port: its line settings are its server's.
  bool SettingsFixed() const { return settings_fixed_; }

  // Where results go: standard output, or standard error while standard
  // output carries a file's bytes (`-o -`).
  std::ostream& Out() { return data_on_stdout_ ? env.err : env.out; }
  void SetDataOnStdout() { data_on_stdout_ = true; }
  // Standard output has failed (a full disk, a closed pipe).
  bool OutputFailed() const { return env.out.fail(); }
  std::string OutputError() const { return "cannot write standard output: " + env.out_error(); }

  // "no reader answered on COM5 at 19200,e,8,1"
  static std::string NoReaderText(const Target& t);
  // The port results name, set once the reader's port is known.
  void SetPort(const std::string& name) { port_ = name; }
  // What each port's search saw, when the last search covered several ports.
  const std::vector<PortSearchReport>& SearchReports() const { return search_reports_; }

 private:
  int Search(std::vector<int> ports, Target& target, bool always_search);
  int PortFailure(int port);
  void NoteLatency(const Target& target);

  std::unique_ptr<SerialPorts> device_ports_;
  std::string device_error_;
  bool settings_fixed_ = false;
  std::unique_ptr<class WireCapture> capture_;
  std::unique_ptr<ReaderClient> client_;
  SerialPorts* ports_ = nullptr;  // what the client opens
  std::vector<PortSearchReport> search_reports_;
  uint32_t started_ms_;
  bool data_on_stdout_ = false;
  bool reported_ = false;
  std::string port_;
};

// Locates and opens the reader, runs one operation (its own attempts
// included), closes the port; the exit status of the whole. When not a byte
// came back, that is reported here ("no reader answered on ..."; for an
// operation that changes the reader also that nothing was sent), and
// s.Reported() is true; other failures are for the command to word.
template <typename Op>
int Operate(Session& s, Target& t, Op op, bool changes_reader = false) {
  if (int rc = s.Locate(t)) return rc;
  if (int rc = s.Open(t)) return rc;
  s.client().ResetActivity();
  const bool ok = op(s.client());
  s.client().Close();
  if (ok) return kExitOk;
  const ReaderClient::Activity& a = s.client().GetActivity();
  if (a.answered == 0)
    return s.Fail(
        kExitReaderFailed,
        Session::NoReaderText(t) + (changes_reader && a.bodies == 0 ? "; nothing was sent" : ""));
  return kExitReaderFailed;
}

// Index of a settings text in the table, or -1.
int SettingsIndex(const std::string& text);

}  // namespace tolvex::cli
