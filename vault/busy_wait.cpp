#include <cstdlib>

#include "vault/vault.h"

namespace tolvex::vault {

// 10 s, or TOLVEX_VAULT_BUSY_MS (0..600000), which a site with a slow
// shared disk or a busy server may raise and tests lower.
int BusyMs(int asked) {
  constexpr int kDefaultBusyMs = 10000;
  if (asked >= 0) return asked;
  if (const char* v = std::getenv("TOLVEX_VAULT_BUSY_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= 600000) return int(ms);
  }
  return kDefaultBusyMs;
}

}  // namespace tolvex::vault
