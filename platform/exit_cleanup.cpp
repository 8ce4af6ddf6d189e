/*
 * Keeps a fixed table of eight slots, each with a path and an optional rename target; Add claims a
 * slot, Remove frees it, and RunExitCleanup acts on every ready slot and frees it.
 */
#include "platform/exit_cleanup.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tolvex {
namespace {

constexpr int kSlots = 8;
constexpr size_t kPathMax = 1024;

struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 ready
  char path[kPathMax];
  char rename_to[kPathMax];
};
Slot g_slots[kSlots];

}  // namespace

int AddExitCleanup(const std::string& path, const std::string& rename_to) {
  if (path.size() >= kPathMax || rename_to.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // The compare-exchange from 0 to 1 lets only one caller claim a slot; it is marked ready (2)
    // only after both paths are copied, so RunExitCleanup skips a slot still being filled.
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    std::memcpy(g_slots[i].rename_to, rename_to.c_str(), rename_to.size() + 1);
    g_slots[i].state.store(2);
    return i;
  }
  return -1;
}

void RemoveExitCleanup(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0);
}

void RunExitCleanup() {
  for (Slot& s : g_slots) {
    if (s.state.load() != 2) continue;
    // An empty rename target means the file is removed instead of moved.
    if (s.rename_to[0])
      std::rename(s.path, s.rename_to);
    else
      std::remove(s.path);
    s.state.store(0);
  }
}

}  // namespace tolvex
