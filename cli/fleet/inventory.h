#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::cli {

// One reader of the site, as the inventory names it.
struct InventoryEntry {
  enum class Kind { Port, Device, Url };
  std::string name;
  Kind kind = Kind::Port;
  std::string where;     // "COM3", a device path or a URL, as written
  int com = 0;           // the COM number, for Kind::Port
  std::string settings;  // one of the settings texts; "" to search
  int line = 0;          // where its table starts
};

struct InventoryProblem {
  int line = 0;     // 1-based; 0 for the file as a whole
  std::string key;  // "" when no one key is at fault
  std::string message;
};

struct Inventory {
  std::vector<InventoryEntry> readers;
  std::vector<InventoryProblem> problems;  // any problem: the whole file is refused
};

// Where an entry's port really is, so that two spellings of one port are
// caught: unset, or "" back, the text alone decides (device paths made
// plain, host names in lower case).
struct InventoryPlaces {
  // kind is "port" (where "COM<n>"), "device" (a path) or "url" (host:port):
  // the device COM<n> leads to with links followed, a path resolved, a
  // host's address.
  std::function<std::string(const std::string& kind, const std::string& where)> resolve;
};

// Reads an inventory in TOML:
//   [[reader]]
//   name = "door-1"            # unique; letters, digits, - and _
//   port = "COM3"              # or device = "/dev/ttyUSB0", or url = "rfc2217://host:port"
//   settings = "19200,e,8,1"   # optional
// Every problem is reported with its line and key.
// Problems come in the order of their lines.
Inventory ReadInventory(std::string_view text, const InventoryPlaces& places = {});

// "line 4, key \"port\": ..." for messages.
std::string ProblemText(const InventoryProblem& problem);

// Larger files are refused unread: an inventory of a thousand readers is
// far smaller.
constexpr size_t kMaxInventoryBytes = 1 << 20;

}  // namespace tolvex::cli
