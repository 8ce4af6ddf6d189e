#pragma once
// Fleets in the simulated world: each emulated reader on a line and in a
// virtual time of its own, so that the fleet's workers run on real threads
// side by side exactly as in the program.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"
#include "emulator/sim_reader.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"
#include "tests/cli/cli_fixture.h"

namespace tolvex::testing {

class FleetWorld {
 public:
  FleetWorld();
  ~FleetWorld();

  // An emulated reader on COM<port> (also reached as device /dev/simN).
  emu::ReaderEmulator& AddReader(int port, const std::string& serial, int settings_index = 11);
  emu::ReaderEmulator& Reader(int port) { return *lanes_.at(size_t(port))->reader; }
  // Command texts the reader heard with a good pair, since the last clear.
  std::vector<std::string> Heard(int port) const;
  void ClearHeard(int port) { lanes_.at(size_t(port))->reader->trace.clear(); }
  // The reader stops answering after `skip` more exchanges.
  void GoSilentAfter(int port, int skip);
  void Recover(int port) { Reader(port).faults.clear(); }

  // Runs `tolvex <args>` to its end.
  CliRun Run(const std::vector<std::string>& args);
  // Why a port did not open, as the machine would say (unset: unknown).
  std::function<cli::PortProblem(int number, const std::string& device)> diagnose_port;
  // Standard error is a terminal (progress lines) or not.
  bool err_is_terminal = false;
  // Standard output and error are one terminal: the run's out holds both,
  // in the order written.
  bool one_stream = false;
  // Runs with this many workers at most (as --jobs); the most seen at once
  // in the lines' opening is kept in most_at_once.
  std::atomic<int> most_at_once{0};
  // The stop signal arrives once the workers have asked this many times
  // whether it has (0: never).
  int stop_after_checks = 0;
  // A file in the world's own folder (removed with the world).
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes an inventory naming COM<port> as door-<port> at 115200,e,8,1
  // for each port given; returns its path.
  std::string Inventory(const std::vector<int>& ports, const std::string& name = "readers.toml");

 private:
  struct Lane {
    SimWorld world;
    SimSerialPorts ports{world};
    std::unique_ptr<emu::ReaderEmulator> reader;
    std::unique_ptr<emu::SimReader> peer;
  };
  std::array<std::unique_ptr<Lane>, 17> lanes_;  // 1..16
  SimWorld main_;
  SimSerialPorts main_ports_{main_};
  std::filesystem::path dir_;
  std::atomic<int> at_once_{0};
};

// Readers COM1..COMn, serials 5A5A000n; fingers 1..fingers hold records
// distinct per reader, the rest are blank. Returns the records stored.
std::vector<FingerRecord> Site(FleetWorld& w, int readers, int fingers);

// The lines of a --json run's standard output, each parsed.
std::vector<nlohmann::json> JsonLines(const std::string& text);

}  // namespace tolvex::testing
