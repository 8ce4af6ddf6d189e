#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_env.h"
#include "cli/exit_codes.h"
#include "cli/parallel_scan.h"
#include "cli/text_out.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// The options every command takes.
struct CommonOptions {
  int com = 0;           // 1..16; 0 when not given
  std::string device;    // a device path instead of a COM number
  std::string settings;  // one of the settings texts; "" to search
  bool json = false;
  bool trace = false;
  bool verbose = false;         // the scan: what each port's search saw
  std::string pcap;             // --pcap FILE: every exchange, as it happens
  std::string pcap_on_failure;  // --pcap-on-failure FILE: the last 64, if the run fails
};

// Where the reader is, found or given.
struct Target {
  int port = 0;
  int settings_index = 0;
  std::string name;  // "COM3", or the device path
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

  // The final report: JSON object (with "ok" and "exit") or text lines.
  int Finish(int code, Json result, const std::string& text);
  int Fail(int code, const std::string& message, Json result = Json::object());
  // A JSON line on stdout for runs that report as they go.
  void Line(const Json& value);
  // A note on stderr (text mode only; in JSON mode the note is in the result).
  void Note(const std::string& text);
  bool Stopped() const { return env.stop_requested(); }
  // What each port's search saw, when the last search covered several ports.
  const std::vector<PortSearchReport>& SearchReports() const { return search_reports_; }

 private:
  int Search(std::vector<int> ports, Target& target, bool always_search);
  void NoteLatency(const Target& target);

  std::unique_ptr<SerialPorts> device_ports_;
  std::unique_ptr<class WireCapture> capture_;
  std::unique_ptr<ReaderClient> client_;
  SerialPorts* ports_ = nullptr;  // what the client opens
  std::vector<PortSearchReport> search_reports_;
  uint32_t started_ms_;
};

// Locates and opens the reader, runs one operation (its own attempts
// included), closes the port; the exit status of the whole.
template <typename Op>
int Operate(Session& s, Target& t, Op op) {
  if (int rc = s.Locate(t)) return rc;
  if (int rc = s.Open(t)) return rc;
  const bool ok = op(s.client());
  s.client().Close();
  return ok ? kExitOk : kExitReaderFailed;
}

// Index of a settings text in the table, or -1.
int SettingsIndex(const std::string& text);

}  // namespace tolvex::cli
