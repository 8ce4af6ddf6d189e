/*
 * Runs the same behaviour table on SQLite only, named by engine.
 */
#include "tests/vault/vault_backends.h"

namespace tolvex::testing {
INSTANTIATE_TEST_SUITE_P(Engines, VaultBehaviour, ::testing::Values(&SqliteBackend()), BackendName);
}  // namespace tolvex::testing
