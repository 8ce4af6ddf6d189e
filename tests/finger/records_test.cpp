/*
 * Runs the window's record buttons (add, delete, set and get finger ID) against the scripted
 * reader. Each test checks the frames the reader hears, the record it keeps and the texts the
 * message panel shows. The fixture scans first and collects every message panel caption. Each
 * command is preceded by "I00B", and both frames are sent again after an unanswered attempt.
 */
#include <gtest/gtest.h>

#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

struct RecordsTest : ::testing::Test {
  RecordsTest() {
    w.ScanFound();
    // Every caption the message panel takes is kept, so an extra message shown before the result
    // would be seen.
    w.Watch(w.form.pnMsg, messages);
  }
  ReaderWorld w;
  std::vector<std::string> messages;
};

struct RecordCase {
  const char* name;
  int finger;
  std::string ed_card;
  // A member pointer, so one case table can click any of the form's buttons.
  TButton TfrmModule::*button;
  std::string sent;
  std::string ok;
};

class RecordCommands : public RecordsTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordCommands, GoOutWithTheFingerNumberAndReportOk) {
  const RecordCase& c = GetParam();
  w.form.sbFingerNo.UserSetPosition(c.finger);
  w.form.edCard.UserSetText(c.ed_card);
  (w.form.*c.button).UserClick();
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", c.sent}));
  EXPECT_EQ(messages, std::vector<std::string>{c.ok}) << "no pre-message";
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordCommands,
    ::testing::Values(
        RecordCase{"Add1000", 1000, "", &TfrmModule::btnAdd, "I00M001000", "Add FingerPrint Ok."},
        RecordCase{"Del1000", 1000, "", &TfrmModule::btnDel, "I00N001000", "Del FingerPrint Ok."},
        RecordCase{"SetId", 5, "0123456789ABCDEF", &TfrmModule::btnSetFingerID,
                   "I01O0000050EFCDAB8967452301", "Set Finger ID Ok."},
        RecordCase{"SetShortId", 5, "1234", &TfrmModule::btnSetFingerID,
                   "I01O0000050"
                   "3412",
                   "Set Finger ID Ok."},
        RecordCase{"SetLowerCaseIdAsTyped", 1, "abcdef0123456789", &TfrmModule::btnSetFingerID,
                   "I01O0000010"
                   "8967452301efcdab",
                   "Set Finger ID Ok."},
        RecordCase{"GetId", 5, "", &TfrmModule::btnGetFingerID, "I00O000005", "Get Finger ID Ok."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordsTest, FingerIdRoundTripsInTheOperatorsOrder) {
  w.form.sbFingerNo.UserSetPosition(5);
  w.form.edCard.UserSetText("0123456789ABCDEF");
  w.form.btnSetFingerID.UserClick();
  // Record index 4 is finger 5. The reader keeps the ID as it was sent, with its pairs reversed.
  EXPECT_EQ(w.reader.state.records[4].finger_id, "EFCDAB8967452301");
  w.form.edCard.UserSetText("");
  w.form.btnGetFingerID.UserClick();
  // The get command reverses the pairs again, so the edit shows the ID as the operator typed it.
  EXPECT_EQ(w.form.edCard.Text(), "0123456789ABCDEF");
  EXPECT_EQ(w.form.pnMsg.Caption(), "Get Finger ID Ok.");
}

TEST_F(RecordsTest, EnrolAndDeleteChangeTheRecord) {
  w.form.sbFingerNo.UserSetPosition(12);
  w.form.btnAdd.UserClick();
  EXPECT_TRUE(w.reader.state.records[11].enrolled);
  w.form.btnDel.UserClick();
  EXPECT_FALSE(w.reader.state.records[11].enrolled);
}

TEST_F(RecordsTest, OnlyTheOkTextShowsWhenTheSecondAttemptSucceeds) {
  // The first add goes unanswered; the second attempt, which again starts with "I00B", succeeds.
  w.Fault(Fault::Kind::NoReply, "I00M", 0, 1);
  w.form.btnAdd.UserClick();
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00B", "I00M000001", "I00B", "I00M000001"}));
  EXPECT_EQ(messages, std::vector<std::string>{"Add FingerPrint Ok."});
}

TEST_F(RecordsTest, FailuresReportTheirOwnErrorTexts) {
  const std::vector<std::tuple<std::string, TButton TfrmModule::*, std::string>> cases = {
      {"I00M", &TfrmModule::btnAdd, "Add FingerPrint Error!"},
      {"I00N", &TfrmModule::btnDel, "Del FingerPrint Error."},
      {"I00O", &TfrmModule::btnGetFingerID, "Get Finger ID Error!"},
      {"I01O", &TfrmModule::btnSetFingerID, "Set Finger ID Error!"}};
  for (const auto& [command, button, error] : cases) {
    SCOPED_TRACE("no reply to " + command);
    // Faults from the previous case are cleared, so only this case's command fails.
    w.reader.SetFaults({});
    w.Fault(Fault::Kind::NoReply, command);
    // The edit is preset so the test can show that a failed get leaves its text.
    w.form.edCard.SetText("1111222233334444");
    (w.form.*button).UserClick();
    EXPECT_EQ(w.form.pnMsg.Caption(), error);
    EXPECT_EQ(w.form.shComm.BrushColor(), clRed);
    EXPECT_EQ(w.LastBeep().freq_hz, 300u);
    EXPECT_EQ(w.form.edCard.Text(), "1111222233334444") << "a failed read leaves the edit";
  }
}

}  // namespace
}  // namespace tolvex
