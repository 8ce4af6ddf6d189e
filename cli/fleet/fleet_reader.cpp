/*
 * Connects one inventory entry's reader inside its worker. It gets a line from the environment and
 * settles the settings: either the entry's own, or a search over the settings table on the one
 * port. It then opens the port, probes, reads the firmware version and, for a scan, the mode
 * digits, and keeps what it learnt as the identity. Every failure goes through Fail, which stores
 * the reason and closes the client. NotOpened also fills problem() with why the port did not open,
 * and the destructor closes again.
 */
#include "cli/fleet/fleet_reader.h"

#include "cli/finger_transfer.h"
#include "link/commands.h"
#include "platform/net/net_serial_port.h"

namespace tolvex::cli {
namespace {

// Indexed by InventoryEntry::Kind, so its order must stay Port, Device, Url; the text tells
// worker_line what kind of place `where` is.
constexpr const char* kKindNames[] = {"port", "device", "url"};

// The table index of a settings text, or -1 when it is not one.
int SettingsIndexOf(const std::string& text) {
  for (int i = 0; i < cmd::kSettingsCount; ++i)
    if (text == cmd::kSettingsTable[size_t(i)]) return i;
  return -1;
}

}  // namespace

FleetReader::FleetReader(CliEnv& env, const InventoryEntry& entry) : env_(env), entry_(entry) {}

FleetReader::~FleetReader() {
  Close();
}

// Keeps the reason and closes the client, returning false so that callers can end with `return
// Fail(...)`.
bool FleetReader::Fail(std::string why) {
  error_ = std::move(why);
  Close();
  return false;
}

void FleetReader::Close() {
  if (client_) client_->Close();
}

// In the single commands' words: who holds the port, that it does not
// exist, or what the device server said.
bool FleetReader::NotOpened() {
  // For a URL the NetDevicePorts' last error is the reason; any other port set, or an empty error,
  // gives "no connection".
  if (entry_.kind == InventoryEntry::Kind::Url) {
    const auto* net = dynamic_cast<const NetDevicePorts*>(line_.ports.get());
    const std::string why = net && !net->LastError().empty() ? net->LastError() : "no connection";
    problem_ = Json{{"link_error", why}};
    return Fail("cannot be opened: " + why);
  }
  // Without a diagnoser the reason stays plain and problem() stays {}.
  if (!env_.diagnose_port) return Fail("cannot be opened");
  // A COM port is diagnosed by number, a device path by its text with 0 as the number.
  const PortProblem p = entry_.kind == InventoryEntry::Kind::Port
                            ? env_.diagnose_port(entry_.com, "")
                            : env_.diagnose_port(0, entry_.where);
  problem_ = Json{{"port_problem", PortProblemName(p.kind)}};
  // The holder is named only when its process id is known.
  if (p.kind == PortProblem::Kind::Held && p.holder.pid > 0)
    problem_["holder"] = HolderJson(p.holder);
  return Fail("cannot be opened: " + PortProblemText(p));
}

bool FleetReader::Connect(const std::function<bool()>& stopped) {
  if (!env_.worker_line) return Fail("no serial lines on this system");
  line_ = env_.worker_line(kKindNames[size_t(entry_.kind)], entry_.where);
  if (!line_.ports) return Fail(line_.error.empty() ? "cannot be reached" : line_.error);
  // A worker's reasons go into its reader's report, not onto the terminal.
  if (auto* net = dynamic_cast<NetDevicePorts*>(line_.ports.get()))
    net->say = [](const std::string&) {};
  client_ = std::make_unique<ReaderClient>(*line_.ports, *line_.clock, *line_.pump);
  // A device path or URL is the one port of its line.
  const int port = entry_.kind == InventoryEntry::Kind::Port ? entry_.com : 1;
  std::vector<int> indexes;
  // Given settings skip the search entirely.
  if (!entry_.settings.empty()) {
    indexes = {SettingsIndexOf(entry_.settings)};
  } else {
    for (int i = 0; i < cmd::kSettingsCount; ++i) indexes.push_back(i);
    const auto found = client_->Search({port}, indexes, stopped);
    // Checked after the search so that a stop is reported as interrupted rather than as "no reader
    // answered".
    if (stopped()) {
      interrupted_ = true;
      return Fail("interrupted while searching the settings");
    }
    // No port opened at any settings, so the port itself is at fault and not the reader.
    if (!found.any_opened) return NotOpened();
    if (!found.found) return Fail("no reader answered at any of the 14 settings");
    indexes = {found.found->settings_index};
  }
  settings_ = cmd::kSettingsTable[size_t(indexes[0])];
  if (!client_->Open(port, settings_)) return NotOpened();
  // The serial number and address of the identity come from the probe, the version from
  // ReadFirmware.
  const auto probe = client_->ProbeTwice();
  if (!probe) return Fail("no reader answered at " + settings_);
  const auto version = ReadFirmware(*client_, *line_.clock);
  if (!version) return Fail("the reader did not tell its firmware version");
  identity_ = {probe->serial, probe->address, *version};
  // A failed read of the mode digits leaves them empty and does not fail Connect.
  if (read_mode) {
    line_.clock->Sleep(ReaderClient::kInfoPauseMs);
    mode_digits_ = client_->ReadModeDigits().value_or("");
  }
  return true;
}

}  // namespace tolvex::cli
