// A template block write is 267 bytes on the wire: about 306 ms at
// 9600,e,8,1 and 612 ms at 4800,e,8,1, while the write call returns at once.
// The reader hears the request only once its last byte is in, so the reply
// limit must count from there, through the window's logic and through the
// command line's client alike, with and without an adapter's 16 ms bursts.
#include <gtest/gtest.h>

#include <string>

#include "link/commands.h"
#include "link/reader_client.h"
#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

enum class Through { Window, Client };

struct SlowLineCase {
  int settings_index;  // 4800 and 9600 baud, with and without parity
  uint32_t adapter_latency_us;
  Through through;
};

std::string CaseName(const ::testing::TestParamInfo<SlowLineCase>& info) {
  std::string name = cmd::kSettingsTable[size_t(info.param.settings_index)];
  name = name.substr(0, name.find(',')) + (name[name.find(',') + 1] == 'e' ? "Even" : "None");
  name += info.param.adapter_latency_us ? "Bursts16ms" : "Plain";
  return name + (info.param.through == Through::Window ? "Window" : "Client");
}

class SlowLineWrite : public ::testing::TestWithParam<SlowLineCase> {
 protected:
  SlowLineWrite() : w(1, GetParam().settings_index) {
    w.peer.adapter_latency_us = GetParam().adapter_latency_us;
    w.reader.state.records[0].enrolled = true;
  }
  testing::ReaderWorld w;
  const TemplateBlocks blocks{std::string(256, '1'), std::string(256, '2'), std::string(256, 'C')};
};

TEST_P(SlowLineWrite, ATemplateWriteSucceeds) {
  if (GetParam().through == Through::Window) {
    w.Ready();
    w.form.edF1.SetText(blocks[0]);
    w.form.edF2.SetText(blocks[1]);
    w.form.edF3.SetText(blocks[2]);
    w.form.btnPutTemplate.UserClick();
    EXPECT_EQ(w.form.pnMsg.Caption(), "Write Template Ok.");
  } else {
    ReaderClient client(w.ports, w.world, w.world);
    ASSERT_TRUE(client.Open(1, cmd::kSettingsTable[size_t(GetParam().settings_index)]));
    EXPECT_TRUE(client.WriteTemplate(1, blocks));
  }
  EXPECT_EQ(w.reader.state.records[0].blocks, blocks);
  // One attempt: no block was sent twice.
  EXPECT_EQ(w.Heard().size(), 5u);
}

std::vector<SlowLineCase> AllCases() {
  std::vector<SlowLineCase> cases;
  for (int index : {0, 1, 2, 3})
    for (uint32_t latency_us : {0u, 16000u})
      for (Through through : {Through::Window, Through::Client})
        cases.push_back({index, latency_us, through});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TemplateWrite, SlowLineWrite, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace tolvex
