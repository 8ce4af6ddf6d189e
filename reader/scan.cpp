// Finds the reader over COM1..COM16 and the line settings, then reads its
// version and output mode. The only operation allowed before a scan.
#include <exception>

#include "app/module.h"
#include "link/commands.h"
#include "platform/convert.h"

namespace tolvex {
namespace {
constexpr int kQuickProbes = 3;
constexpr int kSearchProbes = 2;
constexpr int kVersionTries = 2;
constexpr int kFirstPort = 1, kLastPort = 16;
constexpr uint32_t kInfoPauseMs = 100;

std::string PortText(int port) {
  return "#" + std::to_string(port);
}
}  // namespace

void TfrmModule::btnScanClick() {
  const auto probe_answered = [this] {
    return exchange.SendCommand(cmd::kProbe) && exchange.RxCount == cmd::kProbeReplyLength;
  };

  p_.screen.SetCursor(TCursor::crHourGlass);
  SetBusy(true);
  pnMsg.SetCaption("Scan Reader ....");
  pnSerial.SetCaption("S/N : ________");
  pnVersion.SetCaption("VER : __.__-__");
  pnID.SetCaption("__");
  p_.pump.ProcessMessages();

  conn.bReaderReady = false;
  bool found = false;

  try {
    // Quick re-check of the port and settings found last time.
    if (conn.nComPort > 0) {
      cmbBaudRate.SetItemIndex(conn.nBaudIndex);
      if (link.OpenComPort(conn.nComPort, conn.strComSetting)) {
        pnMsg.SetCaption("COM : " + PortText(conn.nComPort));
        for (int t = 0; t < kQuickProbes && !found; ++t) found = probe_answered();
        link.CloseComPort();
      }
    }

    // Full search: every port, and every setting unless "Lock" holds it.
    for (int port = kFirstPort; port <= kLastPort && !found; ++port) {
      int index = chkLock.Checked() ? conn.nBaudIndex : 0;
      for (;;) {
        cmbBaudRate.SetItemIndex(index);
        const char* settings = cmd::kSettingsTable[size_t(index)];
        if (!link.OpenComPort(port, settings)) break;  // the rest of this port is skipped
        pnMsg.SetCaption("COM : " + PortText(port));
        for (int t = 0; t < kSearchProbes && !found; ++t) {
          if (probe_answered()) {
            conn.nComPort = port;
            conn.strComSetting = settings;
            conn.nBaudIndex = index;
            found = true;
          }
        }
        link.CloseComPort();
        if (found || chkLock.Checked() || ++index >= cmd::kSettingsCount) break;
      }
    }

    if (!found) {
      cmbBaudRate.SetItemIndex(cmd::kDefaultSettingsIndex);
      pnMsg.SetCaption("Reader Not Find.");
      SetBusy(false);
      shComm.SetBrushColor(clRed);
      BeepError();
      p_.screen.SetCursor(TCursor::crDefault);
      return;
    }

    // What the probe reply holds.
    const std::string probe_reply = exchange.RxText;
    cmbBaudRate.SetItemIndex(conn.nBaudIndex);
    pnSerial.SetCaption("S/N : " + cmd::SerialField(probe_reply));
    pnID.SetCaption(cmd::AddressField(probe_reply));
    sbID.SetPosition(StrToInt(cmd::AddressField(probe_reply)));

    // Information read: version, then output mode.
    bool info_read = false;
    if (link.OpenComPort(conn.nComPort, conn.strComSetting)) {
      bool version_read = false;
      for (int t = 0; t < kVersionTries && !version_read; ++t) {
        p_.clock.Sleep(kInfoPauseMs);
        version_read = exchange.SendCommand(cmd::kReadVersion);
      }
      if (version_read) {
        pnVersion.SetCaption("VER : " + cmd::VersionField(exchange.RxText));
        p_.clock.Sleep(kInfoPauseMs);
        if (exchange.SendCommand(cmd::kReadMode)) {
          const std::string reply = exchange.RxText;
          cmbMode.SetItemIndex(StrToInt(cmd::ModeDigit(reply, 0)));
          cmbWiegand.SetItemIndex(StrToInt(cmd::ModeDigit(reply, 1)));
          cmbRS485.SetItemIndex(StrToInt(cmd::ModeDigit(reply, 2)));
          info_read = true;
        }
      }
      if (info_read) {
        pnMsg.SetCaption("Get Reader Ok : " + PortText(conn.nComPort));
        conn.bReaderReady = true;
        SetBusy(false);
        shComm.SetBrushColor(clYellow);
        link.CloseComPort();
        BeepOk();
      } else {
        link.CloseComPort();
      }
    }
    if (!info_read) {
      pnMsg.SetCaption("Get Reader Info Error : " + PortText(conn.nComPort));
      SetBusy(false);
      shComm.SetBrushColor(clRed);
      BeepError();
    }
  } catch (const EConvertError&) {
    // A field that is not a decimal number: the error is shown by the
    // caller's dispatch; leave nothing half done behind.
    if (link.IsOpen()) link.CloseComPort();
    SetBusy(false);
    shComm.SetBrushColor(clRed);
    p_.screen.SetCursor(TCursor::crDefault);
    throw;
  }
  p_.screen.SetCursor(TCursor::crDefault);
}

}  // namespace tolvex
