// The ID monitor: polls the reader for card IDs and key texts until the
// operator clicks again or the reader stops answering.
#include "app/module.h"
#include "app/scope_exit.h"
#include "link/commands.h"
#include "link/hex_fields.h"
#include "link/text.h"
#include "platform/convert.h"

namespace tolvex {
namespace {
constexpr int kWaitSteps = 80;  // message processing + 1 ms sleep, between polls
}  // namespace

void TfrmModule::btnReadCardClick() {
  if (!conn.bReaderReady) {
    pnMsg.SetCaption("Start Scan Reader.");
    BeepError();
    return;
  }
  if (conn.bReading) {
    // A click nested inside the running monitor: it sees the flag at its next test.
    conn.bReading = false;
    return;
  }
  // The monitor is finishing after a stop: the port is still its own.
  if (monitor_running_) return;
  monitor_running_ = true;
  const ScopeExit finished([this] { monitor_running_ = false; });

  conn.bReading = true;
  const std::string saved_caption = btnReadCard.Caption();
  btnReadCard.SetCaption("&Cancel");
  for (TButton* b : MonitoredButtons()) b->SetEnabled(false);

  if (link.OpenComPort(conn.nComPort, conn.strComSetting)) {
    SetBusy(true);
    SetEnabled(true);  // only the buttons stay locked, so the operator can cancel
    while (conn.bReading) {
      for (int i = 0; i < kWaitSteps; ++i) {
        p_.pump.ProcessMessages();
        p_.clock.Sleep(1);
      }
      if (!exchange.SendCommand(cmd::kReadCard)) break;
      if (exchange.RxCount < cmd::kMinCardReplyLength) continue;
      const std::string& reply = exchange.RxText;
      if (cmd::IsKeyReply(exchange.RxBuffer.data())) {
        if (reply.size() > 10) pnCardID.SetCaption("KEY : " + cmd::KeyText(reply));
      } else {
        const std::string card = cmd::CardIdField(reply);
        pnCardID.SetCaption("ID:" + Format(" : %010d  ", HexToInt(card)) + card + "(H)");
      }
      shCard.SetBrushColor(clYellow);
      tmrCard.SetEnabled(true);
    }
    SetBusy(false);
    // The window takes no input until the monitor has ended: a click made
    // during the closing beep waits in the queue, and taken afterwards it
    // would start the monitor again. Enabling the window again drops it, as
    // it drops input queued while an operation ran.
    SetEnabled(false);
    if (conn.bReading) {
      shComm.SetBrushColor(clRed);
      pnMsg.SetCaption("Reader Not Find.");
      conn.bReading = false;
      BeepError();
    } else {
      shComm.SetBrushColor(clYellow);
      BeepOk();
    }
    shCard.SetBrushColor(clWhite);
    link.CloseComPort();
  } else {
    SetEnabled(false);
    shComm.SetBrushColor(clRed);
    pnMsg.SetCaption("COM : " + std::to_string(conn.nComPort) + " Error.");
    BeepError();
    conn.bReading = false;
  }

  pnCardID.SetCaption("Card ID");
  for (TButton* b : MonitoredButtons()) b->SetEnabled(true);
  btnReadCard.SetCaption(saved_caption);
  SetEnabled(true);
}

void TfrmModule::tmrCardTimer() {
  shCard.SetBrushColor(clWhite);
  tmrCard.SetEnabled(false);
}

}  // namespace tolvex
