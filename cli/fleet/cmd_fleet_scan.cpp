// fleet scan: every reader of the inventory found and identified, side by
// side.
#include "cli/fleet/fleet_commands.h"
#include "cli/reader_modes.h"

namespace tolvex::cli {

int RunFleetScan(Session& s, const FleetOptions& o) {
  std::vector<InventoryEntry> readers;
  if (int rc = LoadInventory(s, o, readers)) return rc;
  FleetRun run(s, o, std::move(readers));
  const std::vector<Sighting> found = run.IdentifyAll(true);
  for (size_t i = 0; i < found.size(); ++i) {
    // A reader not found keeps its report as it is; each found one is filled in from its sighting,
    // found[i] lining up with run.entries[i] and run.reports[i] by index.
    if (!found[i].found) continue;
    const InventoryEntry& e = run.entries[i];
    const Sighting& f = found[i];
    ReaderReport& rep = run.reports[i];
    // Being found and identified is all the scan asks, so every found reader counts as ok.
    rep.ok = true;
    rep.json = IdentityJson(e, f.id, f.settings);
    // An empty mode name is left out of the text line, though the JSON still carries it.
    const std::string mode = ModeNameOf(f.mode_digits);
    rep.json["mode"] = mode;
    rep.text = e.name + " (" + e.where + "): serial " + PlainText(f.id.serial) + ", address " +
               PlainText(f.id.address) + ", firmware " + PlainText(f.id.firmware) + ", " +
               f.settings + (mode.empty() ? "" : ", " + mode);
  }
  return run.Finish("fleet scan", Json{{"command", "fleet scan"}});
}

}  // namespace tolvex::cli
