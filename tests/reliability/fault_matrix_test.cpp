// Every operation under every fault the emulated reader can inject: the
// program must end in bounded time with the right report, the window usable,
// the port closed, and nothing shown that did not arrive.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/reader_fixture.h"

namespace tolvex {
namespace {

using emu::Fault;
using testing::ReaderWorld;

enum class Op {
  Scan,
  SetId,
  SetBaud,
  SetMode,
  Factory,
  Monitor,
  Add,
  Del,
  GetId,
  SetIdOfFinger,
  ReadTemplate,
  WriteTemplate
};
enum class Injected {
  NoReply,
  BadChecksum,
  WrongLength,
  StrayByte,
  LateReply,
  Garbage,
  SplitGaps,
  SilentAfter1,
  Vanish,
  HeldPort,
  BadDigits
};

struct OpInfo {
  const char* name;
  TButton TfrmModule::*button;  // nullptr: bound to no control
  void (TfrmModule::*run)();
  const char* ok;
  const char* error;
};

const std::map<Op, OpInfo> kOps = {
    {Op::Scan,
     {"Scan", &TfrmModule::btnScan, &TfrmModule::btnScanClick, "Get Reader Ok : #1",
      "Reader Not Find."}},
    {Op::SetId,
     {"SetId", &TfrmModule::btnID, &TfrmModule::btnIDClick, "Set Reader ID Ok.",
      "Set Reader ID Error!"}},
    {Op::SetBaud,
     {"SetBaud", &TfrmModule::btnBaudRate, &TfrmModule::btnBaudRateClick,
      "Set Reader Baud Rate Ok.", "Set Reader Baud Rate Error!"}},
    {Op::SetMode,
     {"SetMode", &TfrmModule::btnMode, &TfrmModule::btnModeClick, "Set Reader Mode Ok.",
      "Set Reader Mode Error!"}},
    {Op::Factory,
     {"Factory", nullptr, &TfrmModule::btnFactoryClick, "Set Factory Default Ok.",
      "Set Factory Default Error!"}},
    // The monitor is stopped by a click after 2 s; "ok" is then its unchanged message.
    {Op::Monitor,
     {"Monitor", &TfrmModule::btnReadCard, &TfrmModule::btnReadCardClick, "before",
      "Reader Not Find."}},
    {Op::Add,
     {"Add", &TfrmModule::btnAdd, &TfrmModule::btnAddClick, "Add FingerPrint Ok.",
      "Add FingerPrint Error!"}},
    {Op::Del,
     {"Del", &TfrmModule::btnDel, &TfrmModule::btnDelClick, "Del FingerPrint Ok.",
      "Del FingerPrint Error."}},
    {Op::GetId,
     {"GetId", &TfrmModule::btnGetFingerID, &TfrmModule::btnGetFingerIDClick, "Get Finger ID Ok.",
      "Get Finger ID Error!"}},
    {Op::SetIdOfFinger,
     {"SetFingerId", &TfrmModule::btnSetFingerID, &TfrmModule::btnSetFingerIDClick,
      "Set Finger ID Ok.", "Set Finger ID Error!"}},
    {Op::ReadTemplate,
     {"ReadTemplate", &TfrmModule::btnGetTemplate, &TfrmModule::btnGetTemplateClick,
      "Read Finger Template Ok.", "Read Finger Template Error!"}},
    {Op::WriteTemplate,
     {"WriteTemplate", &TfrmModule::btnPutTemplate, &TfrmModule::btnPutTemplateClick,
      "Write Template Ok.", "Write Template Error."}},
};

const std::map<Injected, const char*> kFaultNames = {
    {Injected::NoReply, "NoReply"},         {Injected::BadChecksum, "BadChecksum"},
    {Injected::WrongLength, "WrongLength"}, {Injected::StrayByte, "StrayByte"},
    {Injected::LateReply, "LateReply"},     {Injected::Garbage, "Garbage"},
    {Injected::SplitGaps, "SplitGaps"},     {Injected::SilentAfter1, "SilentAfter1"},
    {Injected::Vanish, "Vanish"},           {Injected::HeldPort, "HeldPort"},
    {Injected::BadDigits, "BadDigits"}};

enum class Outcome {
  Ok,
  Error,
  Shown /* the conversion error's message box */,
  PortError,
  InfoError
};

// What each operation must report under each fault, as the operations define it.
Outcome Expected(Op op, Injected f) {
  switch (f) {
    case Injected::BadDigits:
      // Only the scan converts the address field and the mode digits.
      return op == Op::Scan ? Outcome::Shown : Outcome::Ok;
    case Injected::SplitGaps:
      // 4-byte pieces 5 ms apart: a 264-byte block ends after the 200 ms
      // limit, but its gaps are short enough to keep the begun frame going.
      return Outcome::Ok;
    case Injected::WrongLength:
      // Every accepted reply is used whatever its length, except the probe's
      // and the template opening's; the monitor only polls.
      return op == Op::Monitor ? Outcome::Ok : Outcome::Error;
    case Injected::LateReply:
      // Every reply 250 ms late: the scan's back-to-back probes take each
      // other's replies, so does the information read, and the mode read
      // gets the version reply, whose digits are not decimal.
      return op == Op::Scan ? Outcome::Shown : Outcome::Error;
    case Injected::HeldPort:
      return op == Op::Monitor ? Outcome::PortError : Outcome::Error;
    case Injected::SilentAfter1:
      return op == Op::Scan ? Outcome::InfoError : Outcome::Error;
    default:
      return Outcome::Error;
  }
}

struct MatrixCase {
  Op op;
  Injected fault;
};

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

void Inject(ReaderWorld& w, Injected f) {
  Fault x;
  switch (f) {
    case Injected::NoReply:
      x.kind = Fault::Kind::NoReply;
      break;
    case Injected::BadChecksum:
      x.kind = Fault::Kind::BadChecksum;
      break;
    case Injected::WrongLength:
      x.kind = Fault::Kind::WrongLength;
      break;
    case Injected::StrayByte:
      x.kind = Fault::Kind::StrayByte;
      break;
    case Injected::LateReply:
      x.kind = Fault::Kind::Delay, x.delay_ms = 250;
      break;
    case Injected::Garbage:
      x.kind = Fault::Kind::Garbage;
      break;
    case Injected::SplitGaps:
      x.kind = Fault::Kind::Split, x.split_bytes = 4, x.gap_ms = 5;
      break;
    case Injected::SilentAfter1:
      x.kind = Fault::Kind::NoReply, x.skip = 1;
      break;
    case Injected::Vanish:
      x.kind = Fault::Kind::Vanish;
      break;
    case Injected::BadDigits:
      x.kind = Fault::Kind::BadDigits;
      break;
    case Injected::HeldPort:
      w.ports.Line(w.port).state = SimLine::State::Held;
      return;
  }
  w.reader.SetFaults({x});
}

TEST_P(FaultMatrix, EndsCleanlyWithTheRightReport) {
  const auto [op, fault] = GetParam();
  const OpInfo& info = kOps.at(op);
  ReaderWorld w;
  TfrmModule& f = w.form;
  auto& record = w.reader.state.records[0];
  record.finger_id = "EFCDAB8967452301";
  record.blocks = {std::string(256, 'A'), std::string(256, 'B'), std::string(256, 'C')};
  if (op != Op::Scan) {
    f.btnScan.UserClick();
    ASSERT_TRUE(f.conn.bReaderReady);
  }
  f.pnMsg.SetCaption("before");
  const std::string ed_card = f.edCard.Text();
  const std::string ed_f[3] = {f.edF1.Text(), f.edF2.Text(), f.edF3.Text()};
  const auto conn_before = f.conn;
  Inject(w, fault);
  const size_t beeps_before = w.world.Beeps().size();
  if (op == Op::Monitor) w.world.At(w.world.ElapsedMs() + 2000, [&] { f.btnReadCard.UserClick(); });
  const uint64_t start = w.world.NowUs();

  // Through the window's own dispatch, which shows an escaped error.
  if (TButton* button = info.button ? &(f.*info.button) : nullptr)
    button->UserClick();
  else
    (f.*info.run)();

  EXPECT_LT(w.world.NowUs() - start, 12'000'000u) << "bounded in time";
  EXPECT_TRUE(f.Enabled());
  EXPECT_EQ(w.world.Cursor(), TCursor::crDefault);
  EXPECT_TRUE(w.ports.AllClosed());
  EXPECT_FALSE(f.tmrBusy.Enabled());
  EXPECT_FALSE(f.conn.bReading);
  for (TButton* b : f.MonitoredButtons()) EXPECT_TRUE(b->Enabled()) << b->Name();

  const Outcome expected = Expected(op, fault);
  switch (expected) {
    case Outcome::Ok:
      EXPECT_EQ(f.pnMsg.Caption(), info.ok);
      EXPECT_EQ(f.shComm.BrushColor(), clYellow);
      EXPECT_EQ(w.LastBeep().freq_hz, 1000u);
      break;
    case Outcome::Error:
      EXPECT_EQ(f.pnMsg.Caption(), info.error);
      EXPECT_EQ(f.shComm.BrushColor(), clRed);
      EXPECT_EQ(w.LastBeep().freq_hz, 300u);
      break;
    case Outcome::PortError:
      EXPECT_EQ(f.pnMsg.Caption(), "COM : 1 Error.");
      EXPECT_EQ(f.shComm.BrushColor(), clRed);
      break;
    case Outcome::InfoError:
      EXPECT_EQ(f.pnMsg.Caption(), "Get Reader Info Error : #1");
      EXPECT_EQ(f.shComm.BrushColor(), clRed);
      break;
    case Outcome::Shown:
      EXPECT_EQ(w.world.Exceptions().size(), 1u);
      EXPECT_EQ(f.shComm.BrushColor(), clRed);
      break;
  }
  if (expected != Outcome::Shown) {
    EXPECT_TRUE(w.world.Exceptions().empty());
    EXPECT_EQ(w.world.Beeps().size(), beeps_before + 1) << "exactly one beep";
  }

  // Connection state: only the scan and a line-settings change write it,
  // and only the scan clears readiness.
  if (op == Op::Scan) {
    EXPECT_EQ(f.conn.bReaderReady, expected == Outcome::Ok);
  } else {
    EXPECT_TRUE(f.conn.bReaderReady);
    EXPECT_EQ(f.conn.nComPort, conn_before.nComPort);
    if (op != Op::SetBaud || expected != Outcome::Ok) {
      EXPECT_EQ(f.conn.strComSetting, conn_before.strComSetting);
      EXPECT_EQ(f.conn.nBaudIndex, conn_before.nBaudIndex);
    }
  }

  // Edits hold what they held or what really arrived for them.
  EXPECT_TRUE(f.edCard.Text() == ed_card || f.edCard.Text() == "0123456789ABCDEF")
      << f.edCard.Text();
  const TEdit* edits[3] = {&f.edF1, &f.edF2, &f.edF3};
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(edits[i]->Text() == ed_f[i] || edits[i]->Text() == record.blocks[size_t(i)])
        << edits[i]->Name() << ": " << edits[i]->Text().substr(0, 20);
}

std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> cases;
  for (const auto& [op, info] : kOps)
    for (const auto& [fault, name] : kFaultNames) cases.push_back({op, fault});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultMatrix, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(kOps.at(info.param.op).name) + "_" +
                                  kFaultNames.at(info.param.fault);
                         });

}  // namespace
}  // namespace tolvex
