// The frame that ten operations share, and the status indication: message
// panel, status lamp, busy blinking and the two beeps.
#include "app/module.h"
#include "app/scope_exit.h"
#include "link/commands.h"

namespace tolvex {
namespace {
// Each attempt pauses, sends the opening command and, if its reply has exactly the expected
// length, pauses again and runs the body.
constexpr int kAttempts = 2;
constexpr uint32_t kPauseMs = 100;
constexpr unsigned kOkBeepHz = 1000, kErrorBeepHz = 300, kBeepMs = 300;
// Shown with the error beep when no scan has made the reader ready; nothing is opened or sent.
const std::string kRefusal = "Start Scan Reader.";
const std::string kFixedLineRefusal =
    "refused before sending: the settings of a raw TCP port are fixed by its server";
}  // namespace

TfrmModule::Opening TfrmModule::Probe() {
  return {cmd::kProbe, cmd::kProbeReplyLength};
}

TfrmModule::Opening TfrmModule::TemplateOpening() {
  return {cmd::kTemplateOpen, cmd::kTemplateOpenReplyLength};
}

// The lamp turns yellow on success and red on failure; the caption then shows the text.
void TfrmModule::ReportOutcome(bool ok, const std::string& text) {
  // Always lamp, then message, then beep.
  shComm.SetBrushColor(ok ? clYellow : clRed);
  pnMsg.SetCaption(text);
  if (ok)
    BeepOk();
  else
    BeepError();
}

void TfrmModule::BeepOk() {
  p_.tone.Beep(kOkBeepHz, kBeepMs);
}

void TfrmModule::BeepError() {
  p_.tone.Beep(kErrorBeepHz, kBeepMs);
}

void TfrmModule::RunOperation(const std::optional<std::string>& pre_message, const Opening& opening,
                              const std::function<bool()>& body,
                              const std::function<void()>& success_step, const std::string& ok_text,
                              const std::string& error_text) {
  p_.screen.SetCursor(TCursor::crHourGlass);
  SetEnabled(false);
  // An error escaping an attempt goes on to the caller's dispatch, which
  // shows it; the port, the window and the cursor must not stay held.
  ScopeExit on_error([this] {
    if (link.IsOpen()) link.CloseComPort();
    shComm.SetBrushColor(clRed);
    SetEnabled(true);
    p_.screen.SetCursor(TCursor::crDefault);
  });
  if (!conn.bReaderReady) {
    ReportOutcome(false, kRefusal);
  } else {
    if (pre_message) pnMsg.SetCaption(*pre_message);
    bool result = false;
    if (link.OpenComPort(conn.nComPort, conn.strComSetting)) {
      // When this is refused, the attempt loop never runs, the port closes and the operation
      // reports error_text.
      const bool refused = opening.changes_line && link.hComPort()->SettingsFixed();
      if (refused) link.hComPort()->Note(kFixedLineRefusal);
      // The loop stops at the first successful body. For example, if the first opening reply has
      // the wrong length, the attempt is skipped and the second one retries from the pause.
      for (int attempt = 0; attempt < kAttempts && !result && !refused; ++attempt) {
        p_.clock.Sleep(kPauseMs);
        const bool opened =
            exchange.SendCommand(opening.command) && exchange.RxCount == opening.reply_length;
        if (!opened) continue;
        p_.clock.Sleep(kPauseMs);
        // A false body leaves result false, so the next attempt sends the opening again.
        result = body();
      }
      link.CloseComPort();
    }
    // Runs only after the port is closed and only on success, before the outcome is reported.
    if (result && success_step) success_step();
    ReportOutcome(result, result ? ok_text : error_text);
  }
  // Disarmed here so the error clean-up does not also run; that clean-up would turn the lamp red
  // over a success.
  on_error.Release();
  SetEnabled(true);
  p_.screen.SetCursor(TCursor::crDefault);
}

// Pairs the blinking lamp with a disabled window, and stops the blinking once the window is usable
// again.
void TfrmModule::SetBusy(bool busy) {
  if (busy) {
    tmrBusy.SetEnabled(true);
    SetEnabled(false);
  } else {
    SetEnabled(true);
    tmrBusy.SetEnabled(false);
  }
}

// Tag alternates between 1 and 0. Any Tag other than 1, including its starting value, makes the
// next tick red.
void TfrmModule::tmrBusyTimer() {
  if (tmrBusy.Tag == 1) {
    tmrBusy.Tag = 0;
    shComm.SetBrushColor(clYellow);
  } else {
    tmrBusy.Tag = 1;
    shComm.SetBrushColor(clRed);
  }
}

}  // namespace tolvex
