// What `tolvex ports` on Windows makes of SetupAPI's answers, from stand-ins
// for what real adapters and built-in ports report (Wine's list is empty).
#include "cli/setupapi_ports.h"

#include <gtest/gtest.h>

namespace tolvex::cli {
namespace {

// One row of the table: `name` becomes the test's name through the lambda that closes the
// instantiation, `port` is what SetupAPI reported for the device, and `com` and `adapter` are what
// the two functions must make of it.
struct DeviceCase {
  const char* name;
  SetupApiPort port;
  // Expected COM number, 0 when the port is not a COM port (the LPT1 row).
  int com;
  const char* adapter;
};

class SetupApiDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(SetupApiDevice, NumberAndAdapterText) {
  const DeviceCase& c = GetParam();
  EXPECT_EQ(ComNumberOf(c.port), c.com);
  EXPECT_EQ(AdapterText(c.port), c.adapter);
}

// Worked rows: the FTDI instance id "…+A1B2C3A\0000" gives serial A1B2C3, one character short. The
// CH340 id "5&2B7B1A2&0&2" gives no serial at all. The CDC id's tail is kept whole. A row with no
// USB id keeps only the friendly name, without its "(COMn)". An empty port name takes its number
// from the friendly name (COM8). LPT1 gives 0 and keeps its text whole. Lower-case "com7" still
// gives 7.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupApiDevice,
    ::testing::Values(
        DeviceCase{"ftdi",
                   {"USB Serial Port (COM3)", "COM3", "FTDI", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
                    "FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000"},
                   3,
                   "FTDI USB Serial Port (USB 0403:6001, A1B2C3)"},
        DeviceCase{"ch340_made_up_serial",
                   {"USB-SERIAL CH340 (COM5)", "COM5", "wch.cn", "USB\\VID_1A86&PID_7523&REV_0264",
                    "USB\\VID_1A86&PID_7523\\5&2B7B1A2&0&2"},
                   5,
                   "wch.cn USB-SERIAL CH340 (USB 1A86:7523)"},
        DeviceCase{"cdc_acm_with_serial",
                   {"USB Serial Device (COM12)", "COM12", "Microsoft", "USB\\VID_2341&PID_0043",
                    "USB\\VID_2341&PID_0043\\85736323838351F0B0C1"},
                   12,
                   "Microsoft USB Serial Device (USB 2341:0043, 85736323838351F0B0C1)"},
        DeviceCase{"built_in",
                   {"Communications Port (COM1)", "COM1", "(Standard port types)", "ACPI\\PNP0501",
                    "ACPI\\PNP0501\\0"},
                   1,
                   "Communications Port"},
        DeviceCase{"name_only_in_friendly_name",
                   {"Standard Serial over Bluetooth link (COM8)", "", "Microsoft",
                    "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}", "BTHENUM\\X\\7&1"},
                   8,
                   "Microsoft Standard Serial over Bluetooth link"},
        DeviceCase{"printer_port",
                   {"ECP Printer Port (LPT1)", "LPT1", "(Standard port types)", "", ""},
                   0,
                   "ECP Printer Port (LPT1)"},
        DeviceCase{"lower_case_name", {"", "com7", "", "", ""}, 7, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupApiMerge, TextsGoOnTheirNumbersAndUnlistedNumbersAreAdded) {
  std::vector<PortEntry> entries(2);
  entries[0].number = 1;
  entries[0].path = "\\\\.\\COM1";
  entries[0].present = true;
  entries[1].number = 9;
  entries[1].present = true;
  MergeSetupApiPorts(
      entries, {{"USB Serial Port (COM4)", "COM4", "FTDI", "FTDIBUS\\COMPORT&VID_0403&PID_6015",
                 "FTDIBUS\\VID_0403+PID_6015+DK0ABCDEA\\0000"},
                {"Communications Port (COM1)", "COM1", "(Standard port types)", "", ""},
                {"Far away (COM20)", "COM20", "", "", ""}});
  ASSERT_EQ(entries.size(), 3u);  // COM20 is beyond COM16: left out
  EXPECT_EQ(entries[0].adapter, "Communications Port");
  EXPECT_EQ(entries[1].number, 4);
  EXPECT_EQ(entries[1].path, "\\\\.\\COM4");
  // As in the FTDI row above, "DK0ABCDEA" in the instance id shows as serial DK0ABCDE.
  EXPECT_EQ(entries[1].adapter, "FTDI USB Serial Port (USB 0403:6015, DK0ABCDE)");
  EXPECT_EQ(entries[2].number, 9);
  EXPECT_EQ(entries[2].adapter, "");
}

}  // namespace
}  // namespace tolvex::cli
