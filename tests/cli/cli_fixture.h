#pragma once
// The command-line companion in the simulated world: virtual time, emulated
// readers on simulated ports, and the output captured.
#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "emulator/reader_emulator.h"
#include "emulator/sim_reader.h"
#include "link/reader_client.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"

namespace tolvex::testing {

struct CliRun {
  int code = -1;
  std::string out, err;
};

class CliWorld {
 public:
  CliWorld();

  // Puts an emulated reader on COM<port>, listening at settings_index.
  emu::ReaderEmulator& AddReader(int port, int settings_index = 5);
  emu::ReaderEmulator& Reader(int port) { return *readers_.at(size_t(port - 1)); }
  // Command texts the reader on port heard with a good pair, in order.
  std::vector<std::string> Heard(int port) const;
  void ClearHeard(int port) { readers_.at(size_t(port - 1))->trace.clear(); }
  void Fault(int port, emu::Fault::Kind kind, const std::string& command, int skip = 0,
             int times = -1);

  // Runs `tolvex <args>` to its end.
  CliRun Run(const std::vector<std::string>& args);
  // The stop signal arrives at this virtual time (ms from the run's start).
  void StopAt(uint32_t ms) { stop_at_ms_ = ms; }
  // Runs `what` once, between two steps of a long run, at this virtual time.
  void DoAt(uint32_t ms, std::function<void()> what) {
    do_at_ms_ = ms;
    do_ = std::move(what);
  }
  // Standard error is a terminal (progress lines) or not.
  bool err_is_terminal = false;
  // What the run reads on standard input.
  std::string stdin_text;
  // What the user types at the passphrase prompts, in order; when it runs
  // out there is no terminal. The prompts shown are kept.
  std::vector<std::string> typed;
  std::vector<std::string> prompts;
  // Side-by-side search workers run one after another in virtual time, each
  // from the search's start (their lines are independent); in port order,
  // so that a worker sees when a lower port answered. Reversed, they see
  // nothing of each other, as threads that never meet.
  bool reverse_workers = false;
  // What `tolvex ports` lists, and what setting a latency timer does.
  std::vector<cli::PortEntry> port_entries = {
      {1, "/dev/ttyUSB0", "", true, "FTDI FT232R USB UART (A1B2C3)", false, {}, false, 16},
      {2, "/ports/COM2", "/dev/pts/7", true, "", true, {"minicom", 4242}, false, std::nullopt},
      {0, "/dev/ttyS0", "", true, "", false, {}, /*console=*/true, std::nullopt}};
  std::function<cli::LatencySet(const cli::PortEntry&, int ms)> set_latency;
  std::function<std::optional<int>(int com, const std::string& device)> latency_of;
  // The longest worker's virtual time, per side-by-side run.
  std::vector<uint32_t> side_by_side_ms;
  // What the wall clock reads at the run's start, in microseconds since 1970.
  int64_t epoch_us = 1'797'314'400'000'000;

  SimWorld world;
  SimSerialPorts ports{world};

 private:
  std::array<std::unique_ptr<emu::ReaderEmulator>, 16> readers_;
  std::array<std::unique_ptr<emu::SimReader>, 16> peers_;
  uint32_t stop_at_ms_ = 0;
  uint32_t do_at_ms_ = 0;
  std::function<void()> do_;
};

// A record with recognisable content for finger n.
FingerRecord SampleRecord(int n);
// Puts SampleRecord(n) into the emulated reader as it would store it.
void StoreRecord(emu::ReaderEmulator& reader, const FingerRecord& r);
// A unique file path in the temporary directory, removed by the fixture
// with its "<path>.partial".
class TempFile {
 public:
  explicit TempFile(const std::string& name);
  ~TempFile();
  const std::string& path() const { return path_; }
  std::string partial() const { return path_ + ".partial"; }
  std::string Read() const;
  void Write(const std::string& text) const;
  std::vector<std::string> Lines() const;

 private:
  std::string path_;
};

// Sets an environment variable for this process (nullptr: removes it).
void SetEnv(const char* name, const char* value);

// A command's arguments with the port and line settings appended, as a
// user names them after a scan.
std::vector<std::string> At(int port, std::vector<std::string> args,
                            const char* settings = "19200,e,8,1");

}  // namespace tolvex::testing
