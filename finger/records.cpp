// Fingerprint records under a finger number, and the finger ID kept with each.
#include "app/module.h"
#include "link/commands.h"
#include "link/hex_fields.h"
#include "link/text.h"
#include "platform/convert.h"

namespace tolvex {

void TfrmModule::sbFingerNoChange() {
  pnFingerNo.SetCaption(Format("%06d", sbFingerNo.Position()));
}

void TfrmModule::btnAddClick() {
  RunOperation(
      std::nullopt, Probe(), [this] { return exchange.SendCommand(cmd::AddFinger(FingerNo())); },
      {}, "Add FingerPrint Ok.", "Add FingerPrint Error!");
}

void TfrmModule::btnDelClick() {
  RunOperation(
      std::nullopt, Probe(), [this] { return exchange.SendCommand(cmd::DeleteFinger(FingerNo())); },
      {}, "Del FingerPrint Ok.", "Del FingerPrint Error.");
}

void TfrmModule::btnGetFingerIDClick() {
  RunOperation(
      std::nullopt, Probe(),
      [this] {
        if (!exchange.SendCommand(cmd::ReadFingerId(FingerNo()))) return false;
        // The reader sends the byte pairs reversed; show them in the operator's order.
        edCard.SetText(ReverseHexBytes(cmd::FingerIdField(exchange.RxText)));
        return true;
      },
      {}, "Get Finger ID Ok.", "Get Finger ID Error!");
}

void TfrmModule::btnSetFingerIDClick() {
  RunOperation(
      std::nullopt, Probe(),
      [this] { return exchange.SendCommand(cmd::WriteFingerId(FingerNo(), Trim(edCard.Text()))); },
      {}, "Set Finger ID Ok.", "Set Finger ID Error!");
}

}  // namespace tolvex
