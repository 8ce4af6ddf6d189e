// tolvex-reader --trace FILE: the option as read before the toolkit starts,
// and the window's link (ComLink and FrameExchange, as its operations use
// them) writing through the traced ports.
#include "app/window_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "emulator/reader_emulator.h"
#include "emulator/sim_reader.h"
#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/sim/sim_serial.h"
#include "tests/support/pcapng_reader.h"

namespace tolvex {
namespace {

// One row of the option table: the arguments after the program name, the status ReadWindowOptions
// must return (none when the program goes on, 2 when the option is refused), and the trace file it
// must leave in the options.
struct OptionCase {
  std::vector<const char*> args;
  std::optional<int> status;
  std::string trace_file;
};

class WindowOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(WindowOptionsTest, ReadsTraceAndLeavesTheRest) {
  const OptionCase& c = GetParam();
  std::vector<const char*> argv = {"tolvex-reader"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  WindowOptions options;
  std::ostringstream err;
  EXPECT_EQ(ReadWindowOptions(int(argv.size()), argv.data(), options, err), c.status);
  EXPECT_EQ(options.trace_file, c.trace_file);
  // A message is written to err exactly when a status is returned; the stream is printed only if
  // the check fails.
  EXPECT_EQ(err.str().empty(), !c.status) << err.str();
}

// Toolkit arguments such as -platform and -style are passed over, before or after --trace. The
// value comes as the next argument or after '='. A missing value, or an empty one after '=', gives
// status 2 and leaves trace_file empty.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowOptionsTest,
    ::testing::Values(
        OptionCase{{}, std::nullopt, ""}, OptionCase{{"-platform", "offscreen"}, std::nullopt, ""},
        OptionCase{{"--trace", "/tmp/a.pcapng", "-style", "x"}, std::nullopt, "/tmp/a.pcapng"},
        OptionCase{{"--trace=b.pcapng"}, std::nullopt, "b.pcapng"}, OptionCase{{"--trace"}, 2, ""},
        OptionCase{{"--trace="}, 2, ""}));

TEST(WindowTraceTest, TheWindowsExchangesGoToTheFile) {
  SimWorld world;
  SimSerialPorts machine(world);
  emu::ReaderEmulator reader;
  emu::SimReader peer(reader);
  // The emulated reader answers on port 3, which the link opens below as COM3, the name in the
  // interface description.
  machine.Attach(3, &peer);
  const std::string path =
      (std::filesystem::temp_directory_path() / "tolvex-window-trace-test.pcapng").string();
  {
    // The same start value is the lower bound checked on the first packet's timestamp; the last
    // argument comes back as the file's application name.
    WindowTrace trace(machine, world, path, 1'800'000'000'000'000, "tolvex-reader 9.9");
    ASSERT_TRUE(trace.Ok());
    // The link is built on trace.ports(), not on machine, so each exchange passes through the
    // trace.
    ComLink link(trace.ports(), world);
    FrameExchange exchange(link, world, world);
    ASSERT_TRUE(link.OpenComPort(3, "19200,e,8,1"));
    EXPECT_TRUE(exchange.SendCommand("I00B"));
    EXPECT_TRUE(exchange.SendCommand("I00V"));
    link.CloseComPort();  // the last exchange is written when the port closes
  }
  const auto f = testing::ReadPcapng(path);
  std::remove(path.c_str());
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.application, "tolvex-reader 9.9");
  ASSERT_EQ(f.interfaces.size(), 1u);
  EXPECT_EQ(f.interfaces[0].description, "COM3 at 19200,e,8,1");
  // Each SendCommand gives two packets: first the sent frame, which starts with a tab before the
  // command text, then one whose comment starts with "accepted".
  ASSERT_EQ(f.packets.size(), 4u);
  EXPECT_EQ(f.packets[0].bytes.substr(0, 5), "\tI00B");
  EXPECT_EQ(f.packets[2].bytes.substr(0, 5), "\tI00V");
  EXPECT_EQ(f.packets[3].comment.rfind("accepted", 0), 0u);
  EXPECT_GE(f.packets[0].ts_us, 1'800'000'000'000'000u);
}

// A note left on a port (an operation refused before anything was sent)
// is in the file where it happened: an empty packet with the note as its
// comment, between the exchanges around it.
TEST(WindowTraceTest, ANoteLeftOnThePortIsInTheFile) {
  SimWorld world;
  SimSerialPorts machine(world);
  emu::ReaderEmulator reader;
  emu::SimReader peer(reader);
  machine.Attach(3, &peer);
  const std::string path =
      (std::filesystem::temp_directory_path() / "tolvex-window-note-test.pcapng").string();
  {
    WindowTrace trace(machine, world, path, 1'800'000'000'000'000, "tolvex-reader 9.9");
    ComLink link(trace.ports(), world);
    FrameExchange exchange(link, world, world);
    ASSERT_TRUE(link.OpenComPort(3, "19200,e,8,1"));
    EXPECT_TRUE(exchange.SendCommand("I00B"));
    link.hComPort()->Note("refused before sending: fixed");
    EXPECT_TRUE(exchange.SendCommand("I00V"));
    link.CloseComPort();
  }
  const auto f = testing::ReadPcapng(path);
  std::remove(path.c_str());
  ASSERT_EQ(f.error, "");
  // Two packets per exchange plus the note's empty one, placed between the pairs: 2 + 1 + 2 = 5.
  ASSERT_EQ(f.packets.size(), 5u);
  EXPECT_EQ(f.packets[1].comment.rfind("accepted", 0), 0u);
  EXPECT_EQ(f.packets[2].bytes, "");
  EXPECT_EQ(f.packets[2].comment, "refused before sending: fixed");
  EXPECT_EQ(f.packets[3].bytes.substr(0, 5), "\tI00V");
}

TEST(WindowTraceTest, AFileThatCannotBeWrittenIsNotOk) {
  SimWorld world;
  SimSerialPorts machine(world);
  // The directory does not exist, so the file cannot be created and Ok reports false.
  WindowTrace trace(machine, world, "/nonexistent-dir/trace.pcapng", 0, "tolvex-reader");
  EXPECT_FALSE(trace.Ok());
}

}  // namespace
}  // namespace tolvex
