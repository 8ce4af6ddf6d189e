// `tolvex scan` over COM1..COM16 side by side: one worker per port, the
// lowest port that answers wins, and what each port's search saw. The
// workers run one after another in virtual time, each from the search's
// start (see CliWorld), so the search's time is its longest worker's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace tolvex {
namespace {

using testing::CliWorld;
using Json = nlohmann::json;

// One probe's share of a search at a settings where nothing answers: the
// reply limit and a little more (the request's own bytes and pauses).
constexpr uint32_t kProbeFloorMs = 200;
constexpr uint32_t kOnePortFloorMs = 14 * 2 * kProbeFloorMs;  // 5.6 s

Json Port(const Json& result, int port) {
  for (const Json& p : result.at("ports"))
    if (p.at("port") == "COM" + std::to_string(port)) return p;
  return Json();
}

TEST(ParallelScanTest, FifteenSilentPortsAndTheReaderOnCom16AtTheLastSettings) {
  CliWorld w;
  for (int port = 1; port <= 15; ++port) {
    w.AddReader(port);
    w.Fault(port, emu::Fault::Kind::NoReply, "");  // hears, never answers
  }
  w.AddReader(16, 13);  // 230400,e,8,1
  const auto r = w.Run({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j.at("port"), "COM16");
  EXPECT_EQ(j.at("settings"), "230400,e,8,1");

  // About one port's search, not sixteen of them.
  ASSERT_EQ(w.side_by_side_ms.size(), 1u);
  EXPECT_GE(w.side_by_side_ms[0], kOnePortFloorMs);
  EXPECT_LE(w.side_by_side_ms[0], kOnePortFloorMs * 12 / 10);
  for (int port = 1; port <= 15; ++port) {
    // Every port tried all 14 settings with its two probes.
    EXPECT_EQ(w.ports.Line(port).OpenedWith().size(), 14u) << port;
    EXPECT_EQ(w.Heard(port).size(), 2u) << port;  // heard only at its own settings
    EXPECT_EQ(Port(j, port).at("seen"), "nothing") << port;
  }
  EXPECT_EQ(Port(j, 16).at("seen"), "reader");
  EXPECT_EQ(Port(j, 16).at("serial"), "1234ABCD");
  EXPECT_TRUE(w.ports.AllClosed());
}

TEST(ParallelScanTest, EachPortSaysWhatItSaw) {
  CliWorld w;
  // COM1 absent; COM2 present and empty; COM3 a stream that never frames;
  // COM4 frames with a wrong pair; COM5 the reader, after a stray byte.
  w.ports.Attach(2, nullptr);
  w.AddReader(3, 2);
  w.Fault(3, emu::Fault::Kind::Garbage, "");
  w.AddReader(4, 0);
  w.Fault(4, emu::Fault::Kind::BadChecksum, "");
  w.AddReader(5, 1);
  w.Fault(5, emu::Fault::Kind::StrayByte, "I00B", 0, 1);
  const auto r = w.Run({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j.at("port"), "COM5");
  EXPECT_EQ(Port(j, 1).at("seen"), "not opened");
  EXPECT_EQ(Port(j, 2).at("seen"), "nothing");
  EXPECT_EQ(Port(j, 3).at("seen"), "bytes without a frame");
  EXPECT_EQ(Port(j, 3).at("bytes_without_frame_at"), Json::array({"9600,n,8,1"}));
  EXPECT_EQ(Port(j, 4).at("seen"), "bad frames");
  EXPECT_EQ(Port(j, 4).at("bad_frames_at"), Json::array({"4800,n,8,1"}));
  EXPECT_EQ(Port(j, 5).at("seen"), "reader");
  EXPECT_EQ(Port(j, 5).at("bytes_without_frame_at"), Json::array({"4800,e,8,1"}));

  // The same in text with --verbose, one line per port.
  CliWorld again;
  again.AddReader(3, 2);
  again.Fault(3, emu::Fault::Kind::Garbage, "");
  const auto t = again.Run({"scan", "--verbose"});
  EXPECT_EQ(t.code, 1);
  EXPECT_NE(t.err.find("COM1: absent or held by another program"), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("COM3: bytes that never made a frame at 9600,n,8,1 (wrong parity or "
                       "baud rate?)"),
            std::string::npos)
      << t.err;
}

struct TwoReadersCase {
  const char* name;
  int upper_settings;    // the reader on COM9
  bool reverse_workers;  // the higher port runs first, never told of the lower one
  bool upper_answered;
};

class TwoReaders : public ::testing::TestWithParam<TwoReadersCase> {};

TEST_P(TwoReaders, TheLowerPortWinsWhoeverAnswersFirst) {
  const TwoReadersCase& c = GetParam();
  CliWorld w;
  w.reverse_workers = c.reverse_workers;
  w.AddReader(3, 5);
  w.AddReader(9, c.upper_settings);
  const auto r = w.Run({"scan", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j.at("port"), "COM3");
  EXPECT_EQ(Port(j, 9).at("seen") == "reader", c.upper_answered) << r.out;
  // Stopped when COM3 answered, unless it had answered itself by then.
  EXPECT_EQ(Port(j, 9).value("stopped", false), !c.upper_answered) << r.out;

  const auto text = w.Run({"scan"});
  EXPECT_EQ(text.out.find("a reader also answered on COM9") != std::string::npos, c.upper_answered)
      << text.out;
}

INSTANTIATE_TEST_SUITE_P(Table, TwoReaders,
                         ::testing::Values(TwoReadersCase{"upper_first", 2, false, true},
                                           TwoReadersCase{"upper_later", 10, false, false},
                                           TwoReadersCase{"upper_never_told", 10, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex
