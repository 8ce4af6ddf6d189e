// The designed window: every control's place, size, look and content.
#include "app/module.h"
#include "link/commands.h"

namespace tolvex {
namespace {

// Left, top, width and height, plus the tab order. Labels and shapes take no focus and are given
// -1.
struct Placement {
  int left, top, width, height, tab;
};

void Place(TControl& c, const Placement& p) {
  c.left = p.left;
  c.top = p.top;
  c.width = p.width;
  c.height = p.height;
  c.tab_order = p.tab;
}

// Shared by the display panels and the three lists, which all use clHighlight as their background.
const TFont kDisplayFont{"MS Sans Serif", 16, true, clYellow};
const TFont kLabelFont{"MS Sans Serif", 13, false, clWindowText};
const TFont kTemplateFont{"MS Sans Serif", 11, false, clWindowText};

void DisplayLook(TPanel& p) {
  p.look = TPanel::Look::Display;
  p.color = clHighlight;
  p.font = kDisplayFont;
}

// The items are moved in whole; no item index is chosen here, because FormCreate does that
// afterwards.
void ListLook(TComboBox& c, std::vector<std::string> items) {
  c.color = clHighlight;
  c.font = kDisplayFont;
  c.items = std::move(items);
}

}  // namespace

void TfrmModule::BuildControls() {
  caption = kWindowCaption;
  client_width = 641;
  client_height = 470;
  icon = "tolvex";

  // Left column.
  Place(pnMsg, {8, 4, 345, 40, 15});
  pnMsg.look = TPanel::Look::Message;
  pnMsg.color = clActiveCaption;
  pnMsg.font = {"MS Sans Serif", 16, true, clWhite};
  pnMsg.SetCaption("Start Scan Reader");
  // Parented to pnMsg, so the lamp sits on the message panel. It starts red; ReportOutcome turns
  // it yellow on success and red on failure, and tmrBusyTimer blinks it between the two.
  Place(shComm, {310, 8, 23, 20, -1});
  shComm.parent = &pnMsg;
  shComm.shape = TShape::Form::Circle;
  shComm.SetBrushColor(clRed);
  Place(pnSerial, {8, 48, 169, 28, 10});
  DisplayLook(pnSerial);
  pnSerial.SetCaption("S/N : ________");
  Place(pnVersion, {184, 48, 169, 28, 11});
  DisplayLook(pnVersion);
  pnVersion.SetCaption("VER : __.__-__");
  // First in tab order and the default button: a scan is what makes a reader ready for every other
  // operation.
  Place(btnScan, {8, 78, 345, 33, 0});
  btnScan.SetCaption("&Scan Reader");
  btnScan.is_default = true;
  btnScan.picture = "magnifier";
  Place(lblID, {8, 125, 49, 22, -1});
  lblID.font = kLabelFont;
  lblID.SetCaption("ID :");
  Place(pnID, {64, 122, 33, 25, 14});
  DisplayLook(pnID);
  pnID.SetCaption("__");
  Place(sbID, {104, 123, 249, 23, 1});
  // Reader IDs 1 to 99, matching the two-character placeholder in pnID.
  sbID.SetRange(1, 99);
  sbID.SetInitialPosition(1);
  Place(btnID, {8, 150, 345, 33, 2});
  btnID.SetCaption("Set Reader &ID");
  btnID.picture = "cog";
  Place(chkLock, {8, 192, 73, 25, 29});
  chkLock.font = kLabelFont;
  chkLock.SetCaption("Lock");
  chkLock.SetChecked(true);
  Place(lblBaudRate, {80, 192, 97, 27, -1});
  lblBaudRate.font = kLabelFont;
  lblBaudRate.center_vertically = true;
  lblBaudRate.SetCaption("Baud Rate :");
  Place(cmbBaudRate, {184, 192, 171, 28, 3});
  // The list is the settings table in its own order, so an item index equals a table index
  // (nBaudIndex). FormCreate selects kDefaultSettingsIndex from it.
  ListLook(cmbBaudRate, {cmd::kSettingsTable.begin(), cmd::kSettingsTable.end()});
  Place(btnBaudRate, {8, 222, 345, 33, 4});
  btnBaudRate.SetCaption("Set Reader &Baud Rate (Reset)");
  btnBaudRate.picture = "telephone";
  Place(cmbMode, {8, 264, 99, 28, 5});
  // The three mode lists get their first selections in FormCreate: Wiegand, "Wiegand 26" and
  // "RS485 32".
  ListLook(cmbMode, {"Wiegand", "RS485"});
  Place(cmbWiegand, {112, 264, 123, 28, 6});
  ListLook(cmbWiegand, {"Wiegand 26", "Wiegand 34", "Wiegand 42"});
  Place(cmbRS485, {240, 264, 115, 28, 7});
  ListLook(cmbRS485, {"RS485 24", "RS485 32", "RS485 40"});
  Place(btnMode, {8, 294, 345, 33, 8});
  btnMode.SetCaption("Set Reader Wiegand/RS485 &Mode");
  btnMode.picture = "keypad";
  Place(shCard, {10, 339, 29, 20, -1});
  shCard.shape = TShape::Form::RoundRect;
  Place(pnCardID, {48, 336, 307, 28, 13});
  DisplayLook(pnCardID);
  pnCardID.SetCaption("FingerPrint or &Card ID");
  Place(btnReadCard, {8, 368, 345, 33, 9});
  btnReadCard.SetCaption("Read &ID (Change to RS485 Mode)");
  btnReadCard.picture = "card";
  Place(btnExit, {8, 408, 345, 33, 12});
  btnExit.SetCaption("&Exit");
  btnExit.is_close = true;
  btnExit.picture = "close";

  // Right column.
  Place(lblFingerNo, {360, 21, 81, 22, -1});
  lblFingerNo.font = kLabelFont;
  lblFingerNo.SetCaption("Finger No :");
  Place(pnFingerNo, {448, 18, 73, 25, 21});
  DisplayLook(pnFingerNo);
  pnFingerNo.SetCaption("000001");
  Place(sbFingerNo, {528, 19, 105, 23, 20});
  // Finger numbers 1 to 1000. pnFingerNo shows them as six digits, starting at "000001"; FingerNo
  // trims that caption for the commands.
  sbFingerNo.SetRange(1, 1000);
  sbFingerNo.SetInitialPosition(1);
  Place(btnAdd, {360, 54, 273, 33, 17});
  btnAdd.SetCaption("Add FingerPrint");
  btnAdd.picture = "finger_add";
  Place(btnDel, {360, 94, 273, 33, 18});
  btnDel.SetCaption("Del FingerPrint");
  btnDel.picture = "finger_del";
  Place(lblCardID, {360, 157, 89, 22, -1});
  lblCardID.font = kLabelFont;
  lblCardID.SetCaption("Finger ID :");
  Place(edCard, {456, 152, 169, 28, 28});
  edCard.color = clWindow;
  // Sixteen characters, prefilled with sixteen zeros.
  edCard.max_length = 16;
  edCard.SetText(std::string(16, '0'));
  Place(btnGetFingerID, {360, 190, 273, 33, 27});
  btnGetFingerID.SetCaption("Get Finger ID");
  Place(btnSetFingerID, {359, 230, 274, 33, 26});
  btnSetFingerID.SetCaption("Set Finger ID");
  // The three template edits are stacked 24 apart: tops 288, 312 and 336, with tab orders 23, 24
  // and 25.
  int tab = 23, top = 288;
  for (TEdit* ed : {&edF1, &edF2, &edF3}) {
    Place(*ed, {360, top, 273, 21, tab++});
    top += 24;
    ed->color = clWindow;
    ed->font = kTemplateFont;
    // Each starts as 255 zeros.
    ed->SetText(std::string(255, '0'));
  }
  edF1.max_length = 256;
  Place(btnGetTemplate, {360, 368, 273, 33, 19});
  btnGetTemplate.SetCaption("Read Template");
  Place(btnPutTemplate, {359, 408, 273, 33, 22});
  btnPutTemplate.SetCaption("Write Template");

  // Footer.
  Place(pnVORIM, {8, 445, 625, 21, 16});
  pnVORIM.look = TPanel::Look::Footer;
  pnVORIM.color = clNavy;
  pnVORIM.font = {"Microsoft Sans Serif", 11, false, clWhite};
  pnVORIM.SetCaption("Tolvex Systems  -  www.tolvex.example");

  // tmrBusyTimer swaps the lamp colour on each tick, so one red-and-yellow cycle spans two
  // intervals. SetBusy starts and stops the timer.
  tmrBusy.SetInterval(200);
}

}  // namespace tolvex
