/*
 * Builds the main window in a fixed order: timers, serial link and frame exchange from the
 * platform's services, then the control layout, event bindings and starting connection state.
 * Every handler is bound through Guarded, so a std::exception escaping a click or timer is shown
 * by the application and the event loop carries on. MonitoredButtons and FingerNo serve the
 * operation handlers.
 */
#include "app/module.h"

#include <exception>

#include "link/commands.h"
#include "link/text.h"
#include "platform/convert.h"

namespace tolvex {

// Members are built in declaration order, not in this list's order. The exchange needs the link,
// which is declared before it. p_ is only read once a guarded handler runs.
TfrmModule::TfrmModule(Platform& platform)
    : tmrBusy(platform.timers, "tmrBusy"),
      tmrCard(platform.timers, "tmrCard"),
      link(platform.ports, platform.clock),
      exchange(link, platform.clock, platform.pump),
      p_(platform) {
  // The layout must come first: FormCreate sets item indexes on lists whose items BuildControls
  // fills.
  BuildControls();
  BindEvents();
  FormCreate();
}

// Only std::exception is caught; any other throw leaves the handler uncaught.
std::function<void()> TfrmModule::Guarded(void (TfrmModule::*handler)()) {
  return [this, handler] {
    try {
      (this->*handler)();
    } catch (const std::exception& e) {
      p_.app.ShowException(e.what());
    }
  };
}

void TfrmModule::BindEvents() {
  btnScan.OnClick = Guarded(&TfrmModule::btnScanClick);
  btnID.OnClick = Guarded(&TfrmModule::btnIDClick);
  btnBaudRate.OnClick = Guarded(&TfrmModule::btnBaudRateClick);
  btnMode.OnClick = Guarded(&TfrmModule::btnModeClick);
  btnReadCard.OnClick = Guarded(&TfrmModule::btnReadCardClick);
  btnExit.OnClick = Guarded(&TfrmModule::btnExitClick);
  btnAdd.OnClick = Guarded(&TfrmModule::btnAddClick);
  btnDel.OnClick = Guarded(&TfrmModule::btnDelClick);
  btnGetFingerID.OnClick = Guarded(&TfrmModule::btnGetFingerIDClick);
  btnSetFingerID.OnClick = Guarded(&TfrmModule::btnSetFingerIDClick);
  btnGetTemplate.OnClick = Guarded(&TfrmModule::btnGetTemplateClick);
  btnPutTemplate.OnClick = Guarded(&TfrmModule::btnPutTemplateClick);
  sbID.OnChange = Guarded(&TfrmModule::sbIDChange);
  sbFingerNo.OnChange = Guarded(&TfrmModule::sbFingerNoChange);
  tmrBusy.OnTimer = Guarded(&TfrmModule::tmrBusyTimer);
  tmrCard.OnTimer = Guarded(&TfrmModule::tmrCardTimer);
  // btnFactoryClick is deliberately bound to nothing.
}

// Port 0 and bReaderReady false mean no scan has found a reader yet, so RunOperation refuses until
// one does.
void TfrmModule::FormCreate() {
  conn.nComPort = 0;
  conn.strComSetting = cmd::kSettingsTable[cmd::kDefaultSettingsIndex];
  conn.nBaudIndex = cmd::kDefaultSettingsIndex;
  conn.bReading = false;
  conn.bReaderReady = false;
  cmbBaudRate.SetItemIndex(cmd::kDefaultSettingsIndex);
  cmbMode.SetItemIndex(0);
  cmbWiegand.SetItemIndex(0);
  cmbRS485.SetItemIndex(1);
}

void TfrmModule::btnExitClick() {
  Close();
}

// The order matters: the ID monitor disables the buttons in this sequence.
std::vector<TButton*> TfrmModule::MonitoredButtons() {
  return {&btnExit, &btnScan,        &btnID,          &btnBaudRate,    &btnMode,       &btnAdd,
          &btnDel,  &btnGetFingerID, &btnSetFingerID, &btnGetTemplate, &btnPutTemplate};
}

std::string TfrmModule::FingerNo() const {
  return Trim(pnFingerNo.Caption());
}

}  // namespace tolvex
