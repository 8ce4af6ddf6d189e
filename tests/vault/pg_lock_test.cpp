// Advisory locks between two stations' connections: one waits for the
// other up to its limit and then gives up, naming who holds the lock.
#include <chrono>
#include <memory>
#include <thread>

#include "tests/vault/pg_fixture.h"
#include "vault/postgres/pg_transaction.h"

namespace tolvex::vault::pg {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Session locks come from SessionLock; transaction locks come from Transaction::Lock and end with
// their transaction.
enum class Scope { Session, Transaction };

// A lock of either kind, held until Release() or the end.
class Held {
 public:
  // Throws Error when the lock is not taken within wait. In the transaction branch transaction_ is
  // already built, so on a throw it is destroyed during unwinding and the transaction ends
  // uncommitted.
  Held(Connection& c, Scope scope, AdvisoryKey key, milliseconds wait) {
    if (scope == Scope::Session) {
      session_ = std::make_unique<SessionLock>(c, key, wait);
    } else {
      transaction_ = std::make_unique<Transaction>(c);
      transaction_->Lock(key, wait);
    }
  }
  // Dropping both pointers releases the lock; for a transaction lock this ends the transaction
  // without committing.
  void Release() {
    session_.reset();
    transaction_.reset();
  }

 private:
  std::unique_ptr<SessionLock> session_;
  std::unique_ptr<Transaction> transaction_;
};

// A waiter must reset lock_timeout afterwards; the tests expect "0" here once a wait is over.
std::string LockTimeout(Connection& c) {
  return c.Exec("SELECT current_setting('lock_timeout')").Text(0, 0);
}

class AdvisoryLock : public StationTest, public ::testing::WithParamInterface<Scope> {};

// east takes the key with a zero wait; west's 300 ms wait must fail as LockTimedOut, and the
// holder must then be found by application name and backend pid.
TEST_P(AdvisoryLock, WaiterGivesUpAtItsLimitAndTheHolderIsNamed) {
  // Negative numbers: pg_locks shows them as unsigned object ids.
  const AdvisoryKey key{-7, -3};
  auto east = Station("tolvex station east-1");
  auto west = Station("tolvex station west-2");
  Held held(*east, GetParam(), key, milliseconds(0));
  const auto started = Clock::now();
  try {
    Held waited(*west, GetParam(), key, milliseconds(300));
    ADD_FAILURE() << "took a lock that another connection holds";
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::LockTimedOut) << e.what();
    EXPECT_NE(std::string(e.what()).find("longer than 300 ms"), std::string::npos) << e.what();
  }
  const auto waited = Clock::now() - started;
  // The wait must have lasted close to the 300 ms limit, with a wide upper bound.
  EXPECT_GE(waited, milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(20));
  const auto holder = HolderOf(*west, key);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->application_name, "tolvex station east-1");
  EXPECT_EQ(holder->pid, east->BackendPid());
  // The waiter's connection goes on as before: no wait limit left behind
  // for its later statements.
  EXPECT_FALSE(west->InTransaction());
  EXPECT_EQ(LockTimeout(*west), "0");
  held.Release();
  // After release no connection holds the key.
  EXPECT_FALSE(HolderOf(*west, key).has_value());
}

TEST_P(AdvisoryLock, WaiterGetsItWhenTheHolderLetsGoWithinTheLimit) {
  const AdvisoryKey key{7, 4};
  auto east = Station("tolvex station east-1");
  auto west = Station("tolvex station west-2");
  auto north = Station("tolvex station north-3");
  Held held(*east, GetParam(), key, milliseconds(0));
  // Releases east's lock from another thread after 200 ms, while west is waiting with a 20 s limit
  // on its own connection.
  std::thread let_go([&] {
    std::this_thread::sleep_for(milliseconds(200));
    held.Release();
  });
  const auto started = Clock::now();
  try {
    Held waited(*west, GetParam(), key, std::chrono::seconds(20));
    EXPECT_GE(Clock::now() - started, milliseconds(150));
    // north, a third connection, sees west as the new holder and cannot take the key with a zero
    // wait.
    EXPECT_EQ(HolderOf(*north, key).value_or(LockHolder{}).application_name,
              "tolvex station west-2");
    EXPECT_THROW(Held(*north, GetParam(), key, milliseconds(0)), Error);
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
  }
  let_go.join();
  EXPECT_EQ(LockTimeout(*west), "0");
}

// A zero wait must only try once and fail fast; passing it through as lock_timeout 0 would wait
// without end.
TEST_P(AdvisoryLock, AZeroWaitOnlyTries) {
  // To the server a lock_timeout of 0 means no limit at all.
  const AdvisoryKey key{7, 5};
  auto east = Station();
  auto west = Station();
  Held held(*east, GetParam(), key, milliseconds(0));
  const auto started = Clock::now();
  EXPECT_THROW(Held(*west, GetParam(), key, milliseconds(0)), Error);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}

TEST_P(AdvisoryLock, OtherKeysAreFree) {
  auto east = Station();
  auto west = Station();
  // Keys differing from {7, 6} in either half, or only in the sign of the first, are separate
  // locks.
  Held held(*east, GetParam(), {7, 6}, milliseconds(0));
  for (const AdvisoryKey other :
       {AdvisoryKey{7, 7}, AdvisoryKey{8, 6}, AdvisoryKey{6, 7}, AdvisoryKey{-7, 6}}) {
    SCOPED_TRACE(std::to_string(other.space) + "," + std::to_string(other.id));
    EXPECT_NO_THROW(Held(*west, GetParam(), other, milliseconds(0)));
  }
}

INSTANTIATE_TEST_SUITE_P(Scopes, AdvisoryLock,
                         ::testing::Values(Scope::Session, Scope::Transaction),
                         [](const auto& info) {
                           return std::string(info.param == Scope::Session ? "session"
                                                                           : "transaction");
                         });

// east's session lock must still be held after two committed transactions and one left without
// commit.
TEST_F(StationTest, ASessionLockOutlivesTheTransactionsOfItsConnection) {
  // A station holds a reader across the transactions of its fingers.
  const AdvisoryKey key{9, 1};
  auto east = Station("tolvex station east-1");
  auto west = Station();
  SessionLock reader(*east, key, milliseconds(0));
  for (int finger = 1; finger <= 2; ++finger) {
    Transaction t(*east);
    east->Exec("SELECT $1::int", {finger});
    t.Commit();
  }
  { Transaction aborted(*east); }
  EXPECT_THROW(SessionLock(*west, key, milliseconds(0)), Error);
  EXPECT_EQ(HolderOf(*west, key).value_or(LockHolder{}).application_name, "tolvex station east-1");
}

}  // namespace
}  // namespace tolvex::vault::pg
