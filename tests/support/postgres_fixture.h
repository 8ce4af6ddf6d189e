#pragma once
// One private PostgreSQL server per test binary: started before the first
// test by a GoogleTest environment, stopped after the last one, failed
// tests included. Tests derive from PostgresTest.
#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"

namespace tolvex::testing {

// The binary's server, started if an earlier test stopped it; nullptr
// with why when there is none (why starts with "skip: " when this machine
// has no server programs, and the tests should be skipped).
PostgresServer* SharedPostgresServer(std::string& why);

class PostgresTest : public ::testing::Test {
 protected:
  // Skips only where the server's programs are missing; a server that
  // would not start fails the test. A server that an earlier test stopped
  // is started again.
  void SetUp() override;
  PostgresServer& Server() { return *server_; }

 private:
  PostgresServer* server_ = nullptr;
};

}  // namespace tolvex::testing
