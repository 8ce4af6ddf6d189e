#pragma once
#include <string>

namespace tolvex {

// The application object: its title and how an error that escaped an event
// handler is shown to the operator.
class Application {
 public:
  virtual ~Application() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void ShowException(const std::string& message) = 0;
};

}  // namespace tolvex
