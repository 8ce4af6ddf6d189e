#pragma once
#include <string>
#include <vector>

#include "emulator/reader_emulator.h"
#include "emulator/sim_reader.h"
#include "tests/support/app_fixture.h"

namespace tolvex::testing {

// The window with an emulated reader on one of the simulated ports.
struct ReaderWorld : AppWorld {
  explicit ReaderWorld(int port = 1, int settings_index = 5) : port(port) {
    reader.state.settings_index = settings_index;
    ports.Attach(port, &peer);
  }
  // As if a scan had found this reader.
  void Ready() { MarkReady(port, reader.state.settings_index); }
  // A real scan that finds the reader, then a clean trace for what follows.
  void ScanFound();
  // Command texts the reader heard with a good pair, in order.
  std::vector<std::string> Heard() const;
  // Records every caption a panel shows, in order.
  void Watch(TPanel& panel, std::vector<std::string>& into);
  void Fault(emu::Fault::Kind kind, const std::string& command, int skip = 0, int times = -1);

  int port;
  emu::ReaderEmulator reader;
  emu::SimReader peer{reader};
};

}  // namespace tolvex::testing
