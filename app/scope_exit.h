#pragma once
#include <utility>

namespace tolvex {

// Runs a step when the scope ends, also when an error escapes it: the
// clean-up every operation owes the operator (port closed, window enabled,
// cursor restored) must not depend on the operation ending normally.
template <typename Step>
class ScopeExit {
 public:
  explicit ScopeExit(Step step) : step_(std::move(step)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) step_();
  }
  // The scope ended normally and did its own clean-up.
  void Release() { armed_ = false; }

 private:
  Step step_;
  bool armed_ = true;
};

}  // namespace tolvex
