// A fingerprint template travels as three blocks of hex text in edF1..edF3.
#include <array>

#include "app/module.h"
#include "link/commands.h"
#include "link/text.h"

namespace tolvex {
namespace {
constexpr uint32_t kAfterHeaderMs = 50;  // after block "0" of a read
constexpr uint32_t kAfterBlockMs = 10;
}  // namespace

void TfrmModule::btnGetTemplateClick() {
  RunOperation(
      std::nullopt, TemplateOpening(),
      [this] {
        if (!exchange.SendCommand(cmd::ReadTemplateBlock(FingerNo(), 0))) return false;
        p_.clock.Sleep(kAfterHeaderMs);
        const std::array<TEdit*, 3> edits = {&edF1, &edF2, &edF3};
        for (int block = 1; block <= 3; ++block) {
          if (!exchange.SendCommand(cmd::ReadTemplateBlock(FingerNo(), block))) return false;
          // Each block shows as soon as it arrives; a later failure keeps it.
          edits[size_t(block - 1)]->SetText(cmd::TemplateBlockField(exchange.RxText));
          p_.clock.Sleep(kAfterBlockMs);
        }
        exchange.SendCommand(
            cmd::kTemplateClose);  // the read is complete; its answer is not needed
        return true;
      },
      {}, "Read Finger Template Ok.", "Read Finger Template Error!");
}

void TfrmModule::btnPutTemplateClick() {
  RunOperation(
      std::nullopt, TemplateOpening(),
      [this] {
        const std::array<TEdit*, 3> edits = {&edF1, &edF2, &edF3};
        for (int block = 1; block <= 3; ++block) {
          const std::string text = Trim(edits[size_t(block - 1)]->Text());
          if (!exchange.SendCommand(cmd::WriteTemplateBlock(FingerNo(), block, text))) return false;
          p_.clock.Sleep(kAfterBlockMs);
        }
        exchange.SendCommand(
            cmd::kTemplateClose);  // the write is complete; its answer is not needed
        return true;
      },
      {}, "Write Template Ok.", "Write Template Error.");
}

}  // namespace tolvex
