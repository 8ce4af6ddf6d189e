/*
 * Helpers for tests that drive the window in a simulated world: marking a connection ready,
 * fetching the last beep, and splitting a line's written bytes into command texts.
 */
#include "tests/support/app_fixture.h"

#include <gtest/gtest.h>

#include "link/commands.h"

namespace tolvex::testing {

void AppWorld::MarkReady(int port, int settings_index) {
  form.conn.nComPort = port;
  form.conn.nBaudIndex = settings_index;
  form.conn.strComSetting = cmd::kSettingsTable[size_t(settings_index)];
  form.conn.bReaderReady = true;
}

const SimWorld::BeepRecord& AppWorld::LastBeep() const {
  static const SimWorld::BeepRecord kNone{0, 0, 0};
  if (world.Beeps().empty()) {
    ADD_FAILURE() << "no beep was heard";
    return kNone;
  }
  return world.Beeps().back();
}

// A 0x09 byte starts a frame and a 0x0D ends it. The text drops the first byte and the last three,
// so 09 'A' 'B' x y 0D gives "AB"; frames shorter than 4 bytes are skipped.
std::vector<std::string> AppWorld::Commands(int port) {
  std::vector<std::string> out;
  std::string frame;
  for (uint8_t b : ports.Line(port).Written()) {
    if (b == 0x09) frame.clear();
    frame += char(b);
    if (b == 0x0D && frame.size() >= 4) out.push_back(frame.substr(1, frame.size() - 4));
  }
  return out;
}

}  // namespace tolvex::testing
