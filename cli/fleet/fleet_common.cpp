#include "cli/fleet/fleet_common.h"

#include <fstream>
#include <sstream>

namespace tolvex::cli {

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(part);
  return out;
}

std::string NumberList(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

ReaderReport WorkerFailed(const InventoryEntry& entry, const std::string& why) {
  ReaderReport r;
  r.json = Json{{"reader", entry.name}, {"where", entry.where}, {"error", why}};
  r.text = entry.name + " (" + entry.where + "): " + why;
  return r;
}

int LoadInventory(Session& s, const FleetOptions& o, std::vector<InventoryEntry>& readers) {
  std::ifstream in(o.inventory, std::ios::binary);
  if (!in) return s.Fail(kExitBadInput, "cannot read " + o.inventory);
  std::string text(kMaxInventoryBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  const Inventory inventory = ReadInventory(text);
  if (!inventory.problems.empty()) {
    for (const InventoryProblem& p : inventory.problems) {
      if (s.opts.json)
        s.Line(Json{{"file", o.inventory}, {"line", p.line}, {"key", p.key}, {"error", p.message}});
      else
        s.env.err << "tolvex: " << o.inventory << " " << ProblemText(p) << '\n';
    }
    return s.Fail(kExitBadInput, o.inventory + ": " + std::to_string(inventory.problems.size()) +
                                     " problem(s); no reader was touched");
  }
  readers = inventory.readers;
  if (o.only.empty()) return kExitOk;
  std::vector<InventoryEntry> chosen;
  for (const std::string& name : SplitNames(o.only)) {
    const auto it = std::find_if(readers.begin(), readers.end(),
                                 [&](const InventoryEntry& e) { return e.name == name; });
    if (it == readers.end())
      return s.Fail(kExitBadInput, "--only: \"" + name + "\" is not in " + o.inventory);
    chosen.push_back(*it);
  }
  readers = chosen;
  return kExitOk;
}

int OpenVault(Session& s, const std::string& path, Vault::Access access,
              std::unique_ptr<Vault>& vault) {
  try {
    vault = std::make_unique<Vault>(path, access);
  } catch (const VaultError& e) {
    return s.Fail(kExitBadInput, std::string("vault refused: ") + e.what());
  }
  return kExitOk;
}

std::string RunOutcome(const std::vector<ReaderReport>& reports, bool interrupted) {
  if (interrupted) return "interrupted";
  for (const ReaderReport& r : reports)
    if (!r.ok) return "some readers failed";
  return "complete";
}

int Report(Session& s, const std::vector<ReaderReport>& reports, bool interrupted,
           const std::string& what, Json summary) {
  int failed = 0;
  for (const ReaderReport& r : reports) {
    failed += r.ok ? 0 : 1;
    if (s.opts.json)
      s.Line(r.json);
    else
      (r.ok ? s.env.out : s.env.err) << r.text << '\n';
  }
  summary["readers"] = reports.size();
  summary["failed"] = failed;
  summary["interrupted"] = interrupted;
  std::string text = what + ": " + std::to_string(reports.size() - size_t(failed)) + " of " +
                     std::to_string(reports.size()) + " readers done";
  if (interrupted) return s.Fail(kExitInterrupted, text + "; interrupted", summary);
  if (failed) return s.Fail(kExitReaderFailed, text, summary);
  return s.Finish(kExitOk, summary, text);
}

}  // namespace tolvex::cli
