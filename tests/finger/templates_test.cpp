/*
 * Checks template reads and writes of three 256-character blocks between the window's edits and
 * the reader's finger 7 record. The tests cover the frames heard, the pauses taken, and how
 * failures, late replies and wrong-length openings are handled. A transfer opens with "I00L0",
 * moves blocks with "I00P" frames that carry the six-digit finger number and a block index, and
 * closes with "I00L1". The fixture records where the sleep log stood after setup, so only the
 * operation's own pauses are counted.
 */
#include <gtest/gtest.h>

#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

std::string Block(char c) {
  return std::string(256, c);
}

struct TemplatesTest : ::testing::Test {
  TemplatesTest() {
    w.ScanFound();
    // Record index 6 is finger 7, the position the scroll bar is set to below.
    auto& r = w.reader.state.records[6];  // finger 7
    r.enrolled = true;
    r.blocks = {Block('1'), Block('2'), Block('3')};
    w.form.sbFingerNo.UserSetPosition(7);
    sleeps_before = w.world.Sleeps().size();
  }
  // Collects the pauses of 10 ms or more taken since setup; shorter sleeps are ignored.
  std::vector<uint32_t> PausesSinceStart() const {
    std::vector<uint32_t> out;
    for (size_t i = sleeps_before; i < w.world.Sleeps().size(); ++i)
      if (w.world.Sleeps()[i].ms >= 10) out.push_back(w.world.Sleeps()[i].ms);
    return out;
  }
  ReaderWorld w;
  size_t sleeps_before = 0;
};

TEST_F(TemplatesTest, ReadSendsSixCommandsWithItsFixedPausesAndFillsTheEdits) {
  w.form.btnGetTemplate.UserClick();
  // A read fetches block indexes 0 to 3 between the opening and the close.
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00L0", "I00P0000070", "I00P0000071",
                                                 "I00P0000072", "I00P0000073", "I00L1"}));
  EXPECT_EQ(PausesSinceStart(), (std::vector<uint32_t>{100, 100, 50, 10, 10, 10}));
  EXPECT_EQ(w.form.edF1.Text(), Block('1'));
  EXPECT_EQ(w.form.edF2.Text(), Block('2'));
  EXPECT_EQ(w.form.edF3.Text(), Block('3'));
  EXPECT_EQ(w.form.pnMsg.Caption(), "Read Finger Template Ok.");
}

TEST_F(TemplatesTest, WriteAfterStartUpSendsTheDesignedBlocksOf255Zeros) {
  w.form.btnPutTemplate.UserClick();
  // Edits never filled since start-up hold 255 zeros, and a write sends block indexes 1 to 3 only.
  const std::string zeros(255, '0');
  EXPECT_EQ(w.Heard(),
            (std::vector<std::string>{"I00L0", "I00P0000071" + zeros, "I00P0000072" + zeros,
                                      "I00P0000073" + zeros, "I00L1"}));
  // A write has five pauses where a read has six, one per frame.
  EXPECT_EQ(PausesSinceStart(), (std::vector<uint32_t>{100, 100, 10, 10, 10}));
  EXPECT_EQ(w.reader.state.records[6].blocks[1], zeros);
  EXPECT_EQ(w.form.pnMsg.Caption(), "Write Template Ok.");
}

TEST_F(TemplatesTest, WriteSendsTrimmedTextsAndAnEmptyBlockAsNothing) {
  // Spaces and tabs around the text are trimmed before it is sent.
  w.form.edF1.UserSetText("  ABCD \t");
  w.form.edF2.UserSetText("");
  w.form.btnPutTemplate.UserClick();
  const auto heard = w.Heard();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[1], "I00P0000071ABCD");
  // An empty edit sends the frame with no data after the index.
  EXPECT_EQ(heard[2], "I00P0000072");
}

TEST_F(TemplatesTest, ReadWhoseSecondBlockFailsKeepsWhatArrived) {
  w.Fault(Fault::Kind::NoReply, "I00P0000072");
  w.form.btnGetTemplate.UserClick();
  EXPECT_EQ(w.form.edF1.Text(), Block('1'));
  // The blocks that did not arrive keep the 255 zeros from start-up.
  EXPECT_EQ(w.form.edF2.Text(), std::string(255, '0'));
  EXPECT_EQ(w.form.edF3.Text(), std::string(255, '0'));
  const auto heard = w.Heard();
  // The read is tried again from the opening, and a failed read sends no close.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "I00L0"), 2);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "I00L1"), 0);
  EXPECT_EQ(w.form.pnMsg.Caption(), "Read Finger Template Error!");
}

TEST_F(TemplatesTest, UnansweredCloseStillReportsOk) {
  // The close gets no reply, yet both operations still report success.
  w.Fault(Fault::Kind::NoReply, "I00L1");
  w.form.btnGetTemplate.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Read Finger Template Ok.");
  w.form.btnPutTemplate.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Write Template Ok.");
}

TEST_F(TemplatesTest, OpeningOfTheWrongLengthSendsNoBlock) {
  w.Fault(Fault::Kind::WrongLength, "I00L0");
  w.form.btnPutTemplate.UserClick();
  // The opening is sent again once, and no block is sent after a reply of the wrong length.
  EXPECT_EQ(w.Heard(), (std::vector<std::string>{"I00L0", "I00L0"}));
  EXPECT_EQ(w.form.pnMsg.Caption(), "Write Template Error.");
}

TEST_F(TemplatesTest, TemplateCopiedFromOneRecordToAnother) {
  w.form.btnGetTemplate.UserClick();
  w.form.sbFingerNo.UserSetPosition(9);
  w.form.btnPutTemplate.UserClick();
  EXPECT_EQ(w.form.pnMsg.Caption(), "Write Template Ok.");
  // Blocks read from finger 7 are written unchanged to finger 9.
  EXPECT_EQ(w.reader.state.records[8].blocks, w.reader.state.records[6].blocks);
}

TEST(TemplateRetry, LateBlockReplyIsNotTakenAsTheNextReply) {
  // At 115200 baud block 1's late reply has fully arrived before the retry
  // starts; left in the queue it would be read as the answer to "I00L0".
  ReaderWorld w(1, 10);
  // Settings index 10 is the 115200 baud line this test needs.
  w.Ready();
  w.reader.state.records[0].blocks = {Block('1'), Block('2'), Block('3')};
  emu::Fault late;
  late.kind = Fault::Kind::Delay;
  late.command = "I00P0000011";
  // Block 1's reply arrives 210 ms late, once; the read then starts again from the opening.
  late.delay_ms = 210;
  late.times = 1;
  w.reader.faults.push_back(late);
  w.form.btnGetTemplate.UserClick();
  // After the retry the whole read runs through and closes, and the edits hold the right blocks,
  // so the late reply was not taken as the reply to the new opening.
  EXPECT_EQ(w.Heard(),
            (std::vector<std::string>{"I00L0", "I00P0000010", "I00P0000011", "I00L0", "I00P0000010",
                                      "I00P0000011", "I00P0000012", "I00P0000013", "I00L1"}));
  EXPECT_EQ(w.form.edF1.Text(), Block('1'));
  EXPECT_EQ(w.form.edF2.Text(), Block('2'));
  EXPECT_EQ(w.form.edF3.Text(), Block('3'));
  EXPECT_EQ(w.form.pnMsg.Caption(), "Read Finger Template Ok.");
}

}  // namespace
}  // namespace tolvex
