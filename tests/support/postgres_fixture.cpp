#include "tests/support/postgres_fixture.h"

#include <memory>

namespace tolvex::testing {
namespace {

class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    unavailable_ = PostgresServer::Unavailable();
    if (!unavailable_.empty()) return;
    server_ = std::make_unique<PostgresServer>();
    start_error_ = server_->Start();
  }
  void TearDown() override { server_.reset(); }

  std::string unavailable_, start_error_;
  std::unique_ptr<PostgresServer> server_;
};

// Registered when this file is linked in, which deriving from PostgresTest does.
PostgresEnvironment* const environment =
    static_cast<PostgresEnvironment*>(::testing::AddGlobalTestEnvironment(new PostgresEnvironment));

}  // namespace

PostgresServer* SharedPostgresServer(std::string& why) {
  if (!environment->unavailable_.empty()) {
    why = "skip: " + environment->unavailable_;
    return nullptr;
  }
  if (!environment->start_error_.empty()) {
    why = "the private PostgreSQL server did not start: " + environment->start_error_;
    return nullptr;
  }
  PostgresServer* server = environment->server_.get();
  if (!server->Running()) {
    if (const std::string error = server->Start(); !error.empty()) {
      why = "the private PostgreSQL server did not start again: " + error;
      return nullptr;
    }
  }
  return server;
}

void PostgresTest::SetUp() {
  if (!environment->unavailable_.empty()) GTEST_SKIP() << environment->unavailable_;
  ASSERT_EQ(environment->start_error_, "") << "the private PostgreSQL server did not start";
  server_ = environment->server_.get();
  if (!server_->Running()) {
    ASSERT_EQ(server_->Start(), "") << "the private PostgreSQL server did not start again";
  }
}

}  // namespace tolvex::testing
