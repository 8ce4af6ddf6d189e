#include <gtest/gtest.h>

#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

struct SettingsTest : ::testing::Test {
  SettingsTest() {
    w.ScanFound();
    w.Watch(w.form.pnMsg, messages);
  }
  ReaderWorld w;
  std::vector<std::string> messages;
};

TEST_F(SettingsTest, ReaderIdGoesOutWithTheSerialJustProbed) {
  w.form.sbID.UserSetPosition(7);
  w.form.btnID.UserClick();
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00C1234ABCD07"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"Set Reader ID = 07", "Set Reader ID Ok."}));
  EXPECT_EQ(w.reader.state.address, 7);
}

TEST(ReaderIdAfterAScan, SendsTheAddressAsTheScanPutItInThePanel) {
  const struct {
    int address;
    std::string sent;
  } cases[] = {{0, "00"}, {7, "07"}, {42, "42"}};
  for (const auto& c : cases) {
    ReaderWorld w;
    w.reader.state.address = c.address;
    w.ScanFound();
    w.form.btnID.UserClick();
    ASSERT_GE(w.Heard().size(), 2u);
    EXPECT_EQ(w.Heard()[1], "I00C1234ABCD" + c.sent) << c.address;
    EXPECT_EQ(w.form.pnMsg.Caption().rfind("Set Reader ID", 0), 0u);
  }
}

TEST_F(SettingsTest, ModeCarriesAllThreeIndexesAndShowsTheChosenFormat) {
  w.form.cmbMode.UserSelect(1);
  w.form.cmbWiegand.UserSelect(1);
  w.form.cmbRS485.UserSelect(2);
  w.form.btnMode.UserClick();
  EXPECT_EQ(w.Heard().back(), "I00A112");
  EXPECT_EQ(messages.front(), "Set Reader Mode = RS485 40");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Mode Ok.");
  EXPECT_EQ(w.reader.state.mode, 1);
  EXPECT_EQ(w.reader.state.wiegand, 1);
  EXPECT_EQ(w.reader.state.rs485, 2);
}

TEST(BaudCommands, EachIndexSendsItsCodeAndTakesTheNewSettings) {
  const std::vector<std::pair<int, std::string>> cases = {
      {10, "I00EA"}, {11, "I00EB"}, {5, "I00E5"}, {0, "I00E0"}, {13, "I00ED"}};
  for (const auto& [index, text] : cases) {
    ReaderWorld w;
    w.form.btnScan.UserClick();
    w.form.cmbBaudRate.UserSelect(index);
    w.form.btnBaudRate.UserClick();
    EXPECT_EQ(w.Heard().back(), text);
    EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Ok.");
    EXPECT_EQ(w.form.conn.nBaudIndex, index);
    EXPECT_EQ(w.form.conn.strComSetting, w.form.cmbBaudRate.Text());
    EXPECT_EQ(w.reader.state.settings_index, index);
  }
}

TEST_F(SettingsTest, ASecondAttemptProbesAtTheOldSettingsAsTheReaderStillHearsThem) {
  // The first change is lost and the reader, unlike the usual case, stays
  // at its old settings: the second attempt must reach it there.
  w.Fault(Fault::Kind::NoReply, "I00E", 0, 1);
  w.world.At(w.world.ElapsedMs() + 300, [this] { w.reader.state.settings_index = 5; });
  w.form.cmbBaudRate.UserSelect(9);
  w.form.btnBaudRate.UserClick();
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00E9", "I00B", "I00E9"}));
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "19200,e,8,1");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Ok.");
  EXPECT_EQ(w.form.conn.strComSetting, "57600,e,8,1");
}

TEST_F(SettingsTest, BaudChangeThatFailsFirstRepeatsTheProbeAtTheOldSettings) {
  w.Fault(Fault::Kind::NoReply, "I00E", 0, 1);  // the reply is lost, the reader switches
  w.form.cmbBaudRate.UserSelect(9);
  w.form.btnBaudRate.UserClick();
  // The second probe goes out at the old settings, which the reader no longer hears.
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00E9"}));
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "19200,e,8,1");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Error!");
  EXPECT_EQ(w.form.conn.nBaudIndex, 5) << "a failure keeps the connection state";
  EXPECT_EQ(w.form.conn.strComSetting, "19200,e,8,1");
}

TEST_F(SettingsTest, AfterABaudChangeTheNextOperationOpensWithTheNewSettings) {
  w.form.cmbBaudRate.UserSelect(10);
  w.form.btnBaudRate.UserClick();
  ASSERT_EQ(w.form.pnMsg.Caption(), "Set Reader Baud Rate Ok.");
  w.form.btnAdd.UserClick();
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "115200,n,8,1");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Add FingerPrint Ok.");
  EXPECT_EQ(w.Heard().back(), "I00M000001");
}

TEST_F(SettingsTest, FactoryDefaultsResendFromTheStartWhenTheResetIsNotAccepted) {
  w.Fault(Fault::Kind::NoReply, "I00R00", 0, 1);
  w.form.sbID.UserSetPosition(42);
  w.form.cmbBaudRate.UserSelect(2);
  w.form.cmbMode.UserSelect(1);
  w.form.btnFactoryClick();
  EXPECT_EQ(w.Heard(),
            (std::vector<std::string>{"I00B", "I00C1234ABCD01", "I00A001", "I00R00", "I00B",
                                      "I00C1234ABCD01", "I00A001", "I00R00", "I00E5"}));
  EXPECT_EQ(messages.front(), "Set Factory Default.");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Factory Default Ok.");
  EXPECT_EQ(w.form.sbID.Position(), 1);
  EXPECT_EQ(w.form.pnID.Caption(), "01");
  EXPECT_EQ(w.form.cmbBaudRate.ItemIndex(), 5);
  EXPECT_EQ(w.form.cmbMode.ItemIndex(), 0);
  EXPECT_EQ(w.form.cmbWiegand.ItemIndex(), 0);
  EXPECT_EQ(w.form.cmbRS485.ItemIndex(), 1);
}

TEST(FactoryDefaultsAtOtherSettings, LeaveTheConnectionStateAndTheNextOpenAlone) {
  ReaderWorld w(1, 9);
  w.form.chkLock.SetChecked(false);
  w.ScanFound();
  ASSERT_EQ(w.form.conn.nBaudIndex, 9);
  w.form.btnFactoryClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Factory Default Ok.");
  EXPECT_EQ(w.form.cmbBaudRate.ItemIndex(), 5);
  EXPECT_EQ(w.form.conn.nBaudIndex, 9);
  EXPECT_EQ(w.form.conn.strComSetting, "57600,e,8,1");
  w.form.btnAdd.UserClick();
  EXPECT_EQ(w.ports.Line(1).OpenedWith().back(), "57600,e,8,1");
}

TEST_F(SettingsTest, FactoryDefaultsPause100msBeforeTheLastThreeCommands) {
  w.form.btnFactoryClick();
  // frame: 100 before the probe, 100 before the body; body: 100 x 3.
  const auto pauses = w.world.Pauses(100);
  ASSERT_GE(pauses.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(pauses.end() - 5, pauses.end()),
            (std::vector<uint32_t>{100, 100, 100, 100, 100}));
}

TEST_F(SettingsTest, FailedFactoryDefaultsLeaveTheControlsAlone) {
  w.Fault(Fault::Kind::NoReply, "I00A001");
  w.form.sbID.UserSetPosition(42);
  w.form.btnFactoryClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Set Factory Default Error!");
  EXPECT_EQ(w.form.sbID.Position(), 42);
  EXPECT_EQ(w.form.pnID.Caption(), "42");
}

}  // namespace
}  // namespace tolvex
