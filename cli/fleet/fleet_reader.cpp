#include "cli/fleet/fleet_reader.h"

#include "link/commands.h"

namespace tolvex::cli {
namespace {

constexpr const char* kKindNames[] = {"port", "device", "url"};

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

bool FleetReader::Fail(std::string why) {
  error_ = std::move(why);
  Close();
  return false;
}

void FleetReader::Close() {
  if (client_) client_->Close();
}

bool FleetReader::Connect() {
  if (!env_.worker_line) return Fail("no serial lines on this system");
  line_ = env_.worker_line(kKindNames[size_t(entry_.kind)], entry_.where);
  if (!line_.ports) return Fail(line_.error.empty() ? "cannot be reached" : line_.error);
  client_ = std::make_unique<ReaderClient>(*line_.ports, *line_.clock, *line_.pump);
  // A device path or URL is the one port of its line.
  const int port = entry_.kind == InventoryEntry::Kind::Port ? entry_.com : 1;
  std::vector<int> indexes;
  if (!entry_.settings.empty()) {
    indexes = {SettingsIndexOf(entry_.settings)};
  } else {
    for (int i = 0; i < cmd::kSettingsCount; ++i) indexes.push_back(i);
    const auto found = client_->Search({port}, indexes);
    if (!found.any_opened) return Fail("cannot be opened: absent or held by another program");
    if (!found.found) return Fail("no reader answered at any of the 14 settings");
    indexes = {found.found->settings_index};
  }
  settings_ = cmd::kSettingsTable[size_t(indexes[0])];
  if (!client_->Open(port, settings_))
    return Fail("cannot be opened: absent or held by another program");
  const auto probe = client_->ProbeTwice();
  if (!probe) return Fail("no reader answered at " + settings_);
  line_.clock->Sleep(ReaderClient::kInfoPauseMs);
  const auto version = client_->ReadVersion();
  if (!version) return Fail("the reader did not tell its firmware version");
  identity_ = {probe->serial, probe->address, *version};
  if (read_mode) {
    line_.clock->Sleep(ReaderClient::kInfoPauseMs);
    mode_digits_ = client_->ReadModeDigits().value_or("");
  }
  return true;
}

}  // namespace tolvex::cli
