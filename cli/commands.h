#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "cli/session.h"

namespace tolvex::cli {

// Each command runs in a session and returns the exit status.

// Reader: find it, read it, change its settings.
int RunScan(Session& s);
int RunInfo(Session& s);
int RunSetId(Session& s, int reader_id);
int RunSetMode(Session& s, const std::string& mode_name);
int RunFactory(Session& s);
int RunSetLine(Session& s, const std::string& settings);

// Fingerprint records, finger IDs and templates.
int RunFinger(Session& s, const std::string& action, int finger);
int RunFingerIdGet(Session& s, int finger);
int RunFingerIdSet(Session& s, int finger, const std::string& finger_id);
int RunTemplateGet(Session& s, int finger, const std::string& file);
int RunTemplatePut(Session& s, int finger, const std::string& file);

// Whole sets of fingers.
struct BulkOptions {
  std::string fingers = "1-1000";
  bool fingers_given = false;
  bool skip_blank = false;
  bool verify = false;
  bool write_blank = false;  // restore: blank records into another reader too
};
int RunBackup(Session& s, const std::string& file, const BulkOptions& o);
int RunRestore(Session& s, const std::string& file, const BulkOptions& o);
int RunClone(Session& s, const std::string& from, const std::string& to, const BulkOptions& o);

// Card IDs and key texts as the reader reports them.
struct MonitorOptions {
  int count = 0;                     // stop after this many reports; 0: no limit
  std::optional<uint64_t> limit_ms;  // stop after this long; none: no limit
  bool keep_going = false;           // a failed poll is counted, and polling goes on
};
int RunMonitor(Session& s, const MonitorOptions& o);

// The COM numbers and what is behind them.
int RunPorts(Session& s);
// Sets USB adapters' latency timers to 1 ms (all of them, or --com's).
int RunTuneLatency(Session& s);

}  // namespace tolvex::cli
