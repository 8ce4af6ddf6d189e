#pragma once
#include <windows.h>

#include "platform/application.h"

namespace tolvex {

// The application object: its title captions the message boxes, and an
// error that escaped an event handler is shown in one.
class Win32Application : public Application {
 public:
  void SetTitle(const std::string& title) override { title_ = title; }
  void ShowException(const std::string& message) override;
  // The window the message boxes belong to.
  void SetOwner(HWND owner) { owner_ = owner; }

 private:
  std::string title_;
  HWND owner_ = nullptr;
};

}  // namespace tolvex
