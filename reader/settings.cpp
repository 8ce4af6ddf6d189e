// Operations that change what the reader keeps: address, line settings,
// output mode, and the factory defaults.
#include "app/module.h"
#include "link/commands.h"
#include "platform/convert.h"

namespace tolvex {
namespace {
constexpr uint32_t kFactoryPauseMs = 100;

std::string SettingsText(int index) {
  // A negative or too large index gives an empty text instead of indexing past kSettingsTable.
  return index >= 0 && index < cmd::kSettingsCount ? cmd::kSettingsTable[size_t(index)] : "";
}
}  // namespace

void TfrmModule::btnIDClick() {
  RunOperation(
      "Set Reader ID = " + pnID.Caption(), Probe(),
      [this] {
        // When the body runs, exchange.RxText still holds the reply to the opening probe, and the
        // serial number taken from it addresses the reader.
        return exchange.SendCommand(
            cmd::SetReaderId(cmd::SerialField(exchange.RxText), pnID.Caption()));
      },
      {}, "Set Reader ID Ok.", "Set Reader ID Error!");
}

void TfrmModule::sbIDChange() {
  // Two digits, zero-padded: position 7 shows "07".
  pnID.SetCaption(Format("%02d", sbID.Position()));
}

void TfrmModule::btnBaudRateClick() {
  RunOperation(
      "Set Reader Baud Rate = " + SettingsText(cmbBaudRate.ItemIndex()),
      Opening{cmd::kProbe, cmd::kProbeReplyLength, true},
      [this] {
        const int index = cmbBaudRate.ItemIndex();
        if (!exchange.SendCommand(cmd::SetBaudRate(index))) return false;
        // The reader answered at the old settings and now listens at the new ones.
        conn.nBaudIndex = index;
        conn.strComSetting = SettingsText(index);
        return true;
      },
      {}, "Set Reader Baud Rate Ok.", "Set Reader Baud Rate Error!");
}

void TfrmModule::btnModeClick() {
  // The message shows the Wiegand choice when mode 0 is selected, and the RS485 choice for any
  // other mode.
  const std::string shown = cmbMode.ItemIndex() == 0 ? cmbWiegand.Text() : cmbRS485.Text();
  RunOperation(
      "Set Reader Mode = " + shown, Probe(),
      [this] {
        return exchange.SendCommand(
            cmd::SetMode(cmbMode.ItemIndex(), cmbWiegand.ItemIndex(), cmbRS485.ItemIndex()));
      },
      {}, "Set Reader Mode Ok.", "Set Reader Mode Error!");
}

void TfrmModule::btnFactoryClick() {
  RunOperation(
      "Set Factory Default.", Probe(),
      [this] {
        const std::string serial = cmd::SerialField(exchange.RxText);
        // The address goes first at the old settings. Mode, reset and line settings follow, each
        // after a pause. The line settings come last because afterwards the reader listens at the
        // new ones. The first command refused ends the body with false.
        if (!exchange.SendCommand(cmd::SetReaderId(serial, "01"))) return false;
        for (const std::string& text : {cmd::SetMode(0, 0, 1), cmd::kFactoryReset,
                                        cmd::SetBaudRate(cmd::kDefaultSettingsIndex)}) {
          p_.clock.Sleep(kFactoryPauseMs);
          if (!exchange.SendCommand(text)) return false;
        }
        return true;
      },
      [this] {
        // This is the success step, run only when the body returned true. It sets the controls to
        // the values the defaults stand for without reading them back, and it leaves conn as it
        // was.
        sbID.SetPosition(1);
        cmbBaudRate.SetItemIndex(cmd::kDefaultSettingsIndex);
        cmbMode.SetItemIndex(0);
        cmbWiegand.SetItemIndex(0);
        cmbRS485.SetItemIndex(1);
      },
      "Set Factory Default Ok.", "Set Factory Default Error!");
}

}  // namespace tolvex
