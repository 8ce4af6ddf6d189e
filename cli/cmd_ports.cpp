// The COM numbers as the program maps them, and what is behind each.
#include "cli/commands.h"

namespace tolvex::cli {
namespace {
// The kernel writes its console there; a scan would write its probes onto it.
const char* const kConsoleSkipped =
    "kernel console: no COM number, so no scan writes to it (a COM<N> link in the ports "
    "directory still reaches it)";
}  // namespace

int RunPorts(Session& s) {
  const std::vector<PortEntry> entries =
      s.env.list_ports ? s.env.list_ports() : std::vector<PortEntry>{};
  Json list = Json::array(), consoles = Json::array();
  std::string text;
  for (const PortEntry& e : entries) {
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
    if (e.holder.pid > 0) j["holder"] = HolderJson(e.holder);
    list.push_back(j);
    std::string line = "COM" + std::to_string(e.number);
    line.resize(7, ' ');
    line += e.path;
    if (!e.device.empty() && e.device != e.path) line += " -> " + e.device;
    if (!e.adapter.empty()) line += "  " + PlainText(e.adapter);
    line += !e.present ? "  (gone)"
            : e.held   ? "  held" + (e.holder.pid > 0 ? " by " + HolderText(e.holder) : "")
                       : "  free";
    text += line + "\n";
  }
  if (entries.empty()) text = "no serial ports\n";
  return s.Finish(kExitOk, Json{{"ports", list}, {"consoles", consoles}}, text);
}

}  // namespace tolvex::cli
