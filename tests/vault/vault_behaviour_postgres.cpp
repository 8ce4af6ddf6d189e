/*
 * Runs the shared behaviour table on PostgreSQL only, named by engine.
 */
#include "tests/vault/vault_backends.h"

namespace tolvex::testing {
INSTANTIATE_TEST_SUITE_P(Engines, VaultBehaviour, ::testing::Values(&PostgresBackend()),
                         BackendName);
}  // namespace tolvex::testing
