/*
 * Gives each port problem kind its JSON name and operator message from one table, and names a
 * port's holder in text and in JSON.
 */
#include "cli/port_problem.h"

namespace tolvex::cli {
namespace {

struct KindText {
  PortProblem::Kind kind;
  const char* name;
  const char* text;
};
constexpr KindText kKinds[] = {
    {PortProblem::Kind::Missing, "missing", "does not exist"},
    {PortProblem::Kind::PermissionDenied, "permission_denied",
     "permission denied (add yourself to the dialout group, then log in again)"},
    {PortProblem::Kind::Held, "held", "held by another program"},
    {PortProblem::Kind::Unusable, "unusable", "cannot be opened as a serial port"},
};

const KindText& Find(PortProblem::Kind kind) {
  for (const KindText& k : kKinds)
    if (k.kind == kind) return k;
  // A kind missing from the table reads as the Unusable entry.
  return kKinds[3];
}

}  // namespace

std::string HolderText(const PortHolder& h) {
  const std::string pid = "pid " + std::to_string(h.pid);
  return h.name.empty() ? pid : PlainText(h.name) + " (" + pid + ")";
}

std::string PortProblemText(const PortProblem& p) {
  // A held port with a known pid names its holder; pid 0 keeps "held by another program".
  if (p.kind == PortProblem::Kind::Held && p.holder.pid > 0)
    return "held by " + HolderText(p.holder);
  return Find(p.kind).text;
}

const char* PortProblemName(PortProblem::Kind kind) {
  return Find(kind).name;
}

Json HolderJson(const PortHolder& h) {
  // An unreadable name becomes JSON null, not an empty string.
  return Json{{"name", h.name.empty() ? Json(nullptr) : Json(h.name)}, {"pid", h.pid}};
}

}  // namespace tolvex::cli
