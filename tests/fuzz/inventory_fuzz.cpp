// Fuzzes the inventory reader: whatever a file holds, ReadInventory must
// end, and it either names a problem or gives readers that a fleet run may
// use as they are: names unique and well formed, exactly one place each,
// no place twice, a COM number in 1..16, settings from the table or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "cli/fleet/inventory.h"
#include "link/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvex;
  using cli::InventoryEntry;
  const cli::Inventory inv =
      cli::ReadInventory(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!inv.problems.empty()) return 0;
  if (inv.readers.empty()) std::abort();
  std::set<std::string> names, places;
  for (const InventoryEntry& e : inv.readers) {
    if (e.name.empty() || e.name.size() > 64 || !names.insert(e.name).second) std::abort();
    for (char c : e.name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') std::abort();
    if (e.where.empty() || !places.insert(e.where).second) std::abort();
    if (e.kind == InventoryEntry::Kind::Port &&
        (e.com < 1 || e.com > 16 || e.where != "COM" + std::to_string(e.com)))
      std::abort();
    if (!e.settings.empty()) {
      bool known = false;
      for (const char* s : cmd::kSettingsTable) known = known || e.settings == s;
      if (!known) std::abort();
    }
  }
  return 0;
}
