#pragma once
#include <string>
#include <vector>

#include "app/module.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"

namespace tolvex::testing {

// The window in a simulated world: virtual time, COM1..COM16 absent until a
// test attaches something, every beep and cursor recorded.
struct AppWorld {
  SimWorld world;
  SimSerialPorts ports{world};
  Platform platform{world, world, world, world, world, ports, world};
  TfrmModule form{platform};

  // Lets operations run as if a scan had found a reader on port at settings.
  void MarkReady(int port, int settings_index = 5);
  // Everything written to a line, split into the command texts of its frames.
  std::vector<std::string> Commands(int port);
  // The latest beep; where there was none the test fails here, and the
  // record returned (0 Hz for 0 ms) fails the checks that follow too.
  const SimWorld::BeepRecord& LastBeep() const;
};

}  // namespace tolvex::testing
