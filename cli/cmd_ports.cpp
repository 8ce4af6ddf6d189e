// The COM numbers as the program maps them, and what is behind each.
#include "cli/commands.h"

namespace tolvex::cli {
namespace {
// The kernel writes its console there; a scan would write its probes onto it.
const char* const kConsoleSkipped =
    "kernel console: no COM number, so no scan writes to it (a COM<N> link in the ports "
    "directory still reaches it)";
// What tune-latency sets: the adapter hands each byte over within 1 ms.
constexpr int kLatencyGoalMs = 1;
}  // namespace

int RunPorts(Session& s) {
  // With no list_ports hook the list is empty, and the output is "no serial ports".
  const std::vector<PortEntry> entries =
      s.env.list_ports ? s.env.list_ports() : std::vector<PortEntry>{};
  Json list = Json::array(), consoles = Json::array();
  std::string text;
  for (const PortEntry& e : entries) {
    // Console entries go to their own JSON array, with no COM number, and are left out of the port
    // list.
    if (e.console) {
      consoles.push_back(Json{{"path", e.path}, {"skipped", kConsoleSkipped}});
      text += "console " + e.path + "  " + kConsoleSkipped + "\n";
      continue;
    }
    Json j{{"port", "COM" + std::to_string(e.number)},
           {"path", e.path},
           {"present", e.present},
           {"held", e.held}};
    if (!e.device.empty()) j["device"] = e.device;
    if (!e.adapter.empty()) j["adapter"] = e.adapter;
    // A holder is shown only when its pid is positive.
    if (e.holder.pid > 0) j["holder"] = HolderJson(e.holder);
    if (e.latency_ms) j["latency_ms"] = *e.latency_ms;
    list.push_back(j);
    std::string line = "COM" + std::to_string(e.number);
    // Pads the COM name to seven columns so the paths line up: "COM3" gets three spaces.
    line.resize(7, ' ');
    line += e.path;
    // The device is shown only when it differs from the path.
    if (!e.device.empty() && e.device != e.path) line += " -> " + e.device;
    if (!e.adapter.empty()) line += "  " + PlainText(e.adapter);
    // A latency above kLatencyGoalMs gets a hint to run tune-latency.
    if (e.latency_ms)
      line += "  latency " + std::to_string(*e.latency_ms) + " ms" +
              (*e.latency_ms > kLatencyGoalMs ? " (tolvex tune-latency)" : "");
    // A port that is gone reads "(gone)" whether or not it is held; otherwise it reads "held",
    // with the holder when one is known, or "free".
    line += !e.present ? "  (gone)"
            : e.held   ? "  held" + (e.holder.pid > 0 ? " by " + HolderText(e.holder) : "")
                       : "  free";
    text += line + "\n";
  }
  // This replaces the text only when no entry at all was listed, consoles included.
  if (entries.empty()) text = "no serial ports\n";
  return s.Finish(kExitOk, Json{{"ports", list}, {"consoles", consoles}}, text);
}

}  // namespace tolvex::cli

namespace tolvex::cli {

int RunTuneLatency(Session& s) {
  std::vector<PortEntry> entries = s.env.list_ports ? s.env.list_ports() : std::vector<PortEntry>{};
  // A nonzero --com narrows the run to that number. The first match must be present and have a
  // latency timer, or the command fails before anything is set.
  if (s.opts.com) {
    std::erase_if(entries, [&](const PortEntry& e) { return e.number != s.opts.com; });
    if (entries.empty() || !entries[0].present)
      return s.Fail(kExitPortProblem, "COM" + std::to_string(s.opts.com) + " names no device");
    if (!entries[0].latency_ms)
      return s.Fail(kExitPortProblem, "COM" + std::to_string(s.opts.com) +
                                          " has no latency timer (not a USB adapter that has one)");
  }
  Json list = Json::array();
  std::string text;
  int code = kExitOk;
  for (const PortEntry& e : entries) {
    // Without --com, ports that are gone or have no timer are left out silently, and they do not
    // count as failures.
    if (!e.present || !e.latency_ms) continue;
    const std::string name = "COM" + std::to_string(e.number);
    const std::string device = e.device.empty() ? e.path : e.device;
    Json j{{"port", name}, {"device", device}, {"before_ms", *e.latency_ms}};
    std::string line =
        name + "  " + device + "  latency timer " + std::to_string(*e.latency_ms) + " ms";
    LatencySet result = LatencySet::Done;
    // Only timers not already at the goal are written. A missing set_latency hook counts as
    // Failed.
    if (*e.latency_ms != kLatencyGoalMs)
      result = s.env.set_latency ? s.env.set_latency(e, kLatencyGoalMs) : LatencySet::Failed;
    switch (result) {
      case LatencySet::Done:
        j["result"] = "done";
        j["after_ms"] = kLatencyGoalMs;
        // Done covers both a timer that already read 1 ms and one just set; the line says which.
        line += *e.latency_ms == kLatencyGoalMs ? " already" : " -> 1 ms";
        break;
      case LatencySet::NotPermitted:
        j["result"] = "not permitted";
        line +=
            ": not permitted (run as root, or let a udev rule set it at every plug-in: "
            "docs/serial-ports.md)";
        // Once any port fails, code stays kExitPortProblem; later successes do not reset it.
        code = kExitPortProblem;
        break;
      case LatencySet::NoTimer:
      case LatencySet::Failed:
        j["result"] = "failed";
        line += ": could not be set";
        code = kExitPortProblem;
        break;
    }
    list.push_back(j);
    text += line + "\n";
  }
  // This covers an empty list and one in which every entry was skipped.
  if (list.empty()) text = "no USB adapter with a latency timer\n";
  // sysfs forgets it when the adapter is unplugged or the machine restarts.
  if (code == kExitOk && !list.empty())
    text += "until the adapter is unplugged; docs/serial-ports.md has a udev rule that keeps it\n";
  if (code != kExitOk) {
    // In text mode the per-port lines go straight to env.out before Fail, so the user sees which
    // port could not be set.
    if (!s.opts.json) s.env.out << text;
    return s.Fail(code, "the latency timer could not be set everywhere", Json{{"ports", list}});
  }
  return s.Finish(code, Json{{"ports", list}}, text);
}

}  // namespace tolvex::cli
