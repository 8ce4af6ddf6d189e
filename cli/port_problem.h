#pragma once
#include <string>

#include "cli/text_out.h"

namespace tolvex::cli {

// Another program that holds a serial port, from its lock file or flock.
struct PortHolder {
  std::string name;  // the program's name; "" when it cannot be read
  int pid = 0;
  bool operator==(const PortHolder&) const = default;
};

// Why a port could not be opened: a small closed list, each with its own
// message, so that an operator knows what to do about it.
struct PortProblem {
  enum class Kind {
    Missing,           // the port's device does not exist
    PermissionDenied,  // the user may not open it
    Held,              // another program has it (holder says which, when known)
    Unusable,          // it exists and is free, but is no serial port or failed to open
  };
  Kind kind = Kind::Unusable;
  PortHolder holder;
};

// "does not exist", "permission denied (add yourself to the dialout group,
// then log in again)", "held by minicom (pid 1234)", ...
std::string PortProblemText(const PortProblem& p);
// "missing", "permission_denied", "held", "unusable": the JSON field's value.
const char* PortProblemName(PortProblem::Kind kind);
Json HolderJson(const PortHolder& h);
// "minicom (pid 1234)", or "pid 1234" when the name is unknown.
std::string HolderText(const PortHolder& h);

}  // namespace tolvex::cli
