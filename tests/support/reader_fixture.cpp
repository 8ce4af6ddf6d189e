#include "tests/support/reader_fixture.h"

#include <gtest/gtest.h>

namespace tolvex::testing {

std::vector<std::string> ReaderWorld::Heard() const {
  std::vector<std::string> out;
  for (const auto& e : reader.trace)
    if (e.checksum_ok) out.push_back(e.command);
  return out;
}

void ReaderWorld::ScanFound() {
  form.btnScan.UserClick();
  EXPECT_TRUE(form.conn.bReaderReady) << form.pnMsg.Caption();
  reader.trace.clear();
}

void ReaderWorld::Watch(TPanel& panel, std::vector<std::string>& into) {
  panel.OnChanged = [&panel, &into](TControl&) { into.push_back(panel.Caption()); };
}

void ReaderWorld::Fault(emu::Fault::Kind kind, const std::string& command, int skip, int times) {
  emu::Fault f;
  f.kind = kind;
  f.command = command;
  f.skip = skip;
  f.times = times;
  reader.faults.push_back(f);
}

}  // namespace tolvex::testing
