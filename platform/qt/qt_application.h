#pragma once
#include <string>

#include "platform/application.h"

namespace tolvex {

// The application title names the program to the desktop; errors are shown
// in a modal message box.
class QtApplication : public Application {
 public:
  void SetTitle(const std::string& title) override;
  // The message may carry text that came from the reader, so it is shown as
  // plain text: markup is never interpreted.
  void ShowException(const std::string& message) override;

  const std::string& Title() const { return title_; }

 private:
  std::string title_;
};

}  // namespace tolvex
