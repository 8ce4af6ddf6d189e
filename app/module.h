#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/connection.h"
#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/controls.h"
#include "platform/platform.h"

namespace tolvex {

inline const std::string kWindowCaption = "VORIM TOLVEX Reader Protocol Sample V3.60";
inline const std::string kApplicationTitle = "VORIM TOLVEX Reader Protocol Sample";

// The main window: its controls, the connection state and every reader
// operation. Handlers run on the window's thread, one at a time, except
// where an operation lets pending messages run nested inside it.
class TfrmModule : public TForm {
 public:
  explicit TfrmModule(Platform& platform);

  // Controls, in declaration order.
  TButton btnScan{*this, "btnScan"};
  TPanel pnSerial{*this, "pnSerial"};
  TLabel lblID{*this, "lblID"};
  TScrollBar sbID{*this, "sbID"};
  TButton btnID{*this, "btnID"};
  TLabel lblBaudRate{*this, "lblBaudRate"};
  TComboBox cmbBaudRate{*this, "cmbBaudRate"};
  TButton btnBaudRate{*this, "btnBaudRate"};
  TPanel pnVersion{*this, "pnVersion"};
  TButton btnReadCard{*this, "btnReadCard"};
  TPanel pnCardID{*this, "pnCardID"};
  TButton btnMode{*this, "btnMode"};
  TComboBox cmbMode{*this, "cmbMode"};
  TComboBox cmbWiegand{*this, "cmbWiegand"};
  TComboBox cmbRS485{*this, "cmbRS485"};
  TPanel pnID{*this, "pnID"};
  TShape shCard{*this, "shCard"};
  TPanel pnMsg{*this, "pnMsg"};
  TShape shComm{*this, "shComm"};
  TTimer tmrBusy;
  TButton btnExit{*this, "btnExit"};
  TTimer tmrCard;
  TPanel pnVORIM{*this, "pnVORIM"};
  TButton btnAdd{*this, "btnAdd"};
  TButton btnDel{*this, "btnDel"};
  TButton btnGetTemplate{*this, "btnGetTemplate"};
  TScrollBar sbFingerNo{*this, "sbFingerNo"};
  TPanel pnFingerNo{*this, "pnFingerNo"};
  TLabel lblFingerNo{*this, "lblFingerNo"};
  TButton btnPutTemplate{*this, "btnPutTemplate"};
  TEdit edF1{*this, "edF1"};
  TEdit edF2{*this, "edF2"};
  TEdit edF3{*this, "edF3"};
  TButton btnSetFingerID{*this, "btnSetFingerID"};
  TButton btnGetFingerID{*this, "btnGetFingerID"};
  TEdit edCard{*this, "edCard"};
  TLabel lblCardID{*this, "lblCardID"};
  TCheckBox chkLock{*this, "chkLock"};

  // Event handlers, in declaration order.
  void btnReadCardClick();
  void btnScanClick();
  void btnIDClick();
  void btnBaudRateClick();
  void FormCreate();
  void tmrBusyTimer();
  void sbIDChange();
  void btnModeClick();
  void btnExitClick();
  void tmrCardTimer();
  void btnFactoryClick();
  void btnAddClick();
  void btnDelClick();
  void sbFingerNoChange();
  void btnGetTemplateClick();
  void btnPutTemplateClick();
  void btnSetFingerIDClick();
  void btnGetFingerIDClick();

  // The exchange that opens every attempt of the operation frame.
  struct Opening {
    std::string command;
    int reply_length;
    // The operation changes the reader's line settings: refused before
    // anything is sent on a port whose settings are fixed elsewhere (a raw
    // TCP port runs at its server's, which would not follow the reader).
    bool changes_line = false;
  };
  static Opening Probe();
  static Opening TemplateOpening();

  void SetBusy(bool busy);
  void RunOperation(const std::optional<std::string>& pre_message, const Opening& opening,
                    const std::function<bool()>& body, const std::function<void()>& success_step,
                    const std::string& ok_text, const std::string& error_text);

  TConnection conn;
  ComLink link;
  FrameExchange exchange;

  // The eleven buttons the ID monitor disables, in the order it does so.
  std::vector<TButton*> MonitoredButtons();

 private:
  void BuildControls();
  void BindEvents();
  // Runs a handler as the class library's event dispatch does: an error
  // that escapes it is shown to the operator and the window goes on.
  std::function<void()> Guarded(void (TfrmModule::*handler)());
  // The finger number as the commands carry it: the trimmed caption.
  std::string FingerNo() const;
  void ReportOutcome(bool ok, const std::string& text);
  // The two beeps every operation ends with: 1000 Hz for success, 300 Hz
  // for a failure or refusal, 300 ms each.
  void BeepOk();
  void BeepError();

  Platform& p_;
  // A monitor's click is still running: after a stopping click it finishes
  // its pass, and a further click in that time must not start another.
  bool monitor_running_ = false;
};

}  // namespace tolvex
