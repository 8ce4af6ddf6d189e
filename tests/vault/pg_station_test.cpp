// Several stations on one server: the tables made once however many
// stations start at once on a new database, and each reader worked by one
// station at a time, let go when its station dies.
#include <chrono>
#include <thread>

#include "tests/vault/pg_fixture.h"
#include "vault/postgres/pg_reader_holds.h"
#include "vault/postgres/pg_schema.h"

namespace tolvex::vault::pg {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Stations : public StationTest {
 protected:
  // A database of its own for each test, so no test finds another's tables.
  void SetUp() override {
    StationTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static int made = 0;
    db_ = "stations_" + std::to_string(++made);
    ASSERT_EQ(Server().Admin("CREATE DATABASE " + db_ + " OWNER station"), "");
  }
  std::string Url() { return Server().Url("station", kPasswordInUrl, db_); }
  ReaderHolds Holds(const std::string& station) {
    ConnectOptions o;
    o.application_name = "tolvex station " + station;
    return ReaderHolds(Url(), station, o);
  }
  std::string db_;
};

TEST_F(Stations, StationsStartingAtOnceOnANewDatabaseMakeTheTablesOnce) {
  constexpr int kStations = 4;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kStations; ++i) connections.push_back(std::make_unique<Connection>(Url()));
  std::vector<std::string> failures(kStations);
  std::vector<int> made(kStations, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStations; ++i)
    threads.emplace_back([&, i] {
      try {
        const SchemaState s = OpenSchema(*connections[size_t(i)], true, std::chrono::seconds(20));
        made[size_t(i)] = s.changed ? 1 : 0;
        if (s.verdict != SchemaState::Verdict::Ready) failures[size_t(i)] = "not ready";
      } catch (const Error& e) {
        failures[size_t(i)] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(std::count(made.begin(), made.end(), 1), 1);
  // And once made, opening again changes nothing.
  EXPECT_FALSE(OpenSchema(*connections[0], true, milliseconds(0)).changed);
}

TEST_F(Stations, AStationWaitingForAnUpgradeGivesUpAtItsLimit) {
  auto upgrading = std::make_unique<Connection>(Url());
  Transaction t(*upgrading);
  t.Lock({kSchemaLockSpace, 0}, milliseconds(0));
  Connection late(Url());
  try {
    OpenSchema(late, true, milliseconds(100));
    ADD_FAILURE() << "opened while another station held the schema's lock";
  } catch (const Error& e) {
    EXPECT_EQ(e.failure(), Failure::LockTimedOut) << e.what();
  }
}

TEST_F(Stations, AReaderIsWorkedByOneStationAtATime) {
  {
    Connection c(Url());
    OpenSchema(c, true, milliseconds(0));
  }
  ReaderHolds east = Holds("east-1"), west = Holds("west-2");
  ASSERT_FALSE(east.Take("5A5A0003", "2026-12-16T10:02:11Z", milliseconds(0)));
  // Another reader at the same time: free.
  EXPECT_FALSE(west.Take("5A5A0004", "2026-12-16T10:02:12Z", milliseconds(0)));
  const auto started = Clock::now();
  const auto busy = west.Take("5A5A0003", "2026-12-16T10:03:00Z", milliseconds(300));
  EXPECT_GE(Clock::now() - started, milliseconds(250));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->station, "east-1");
  EXPECT_EQ(busy->since, "2026-12-16T10:02:11Z");
  // Nor twice by one station.
  EXPECT_TRUE(east.Take("5A5A0003", "2026-12-16T10:03:00Z", milliseconds(0)));
  // Let go within the wait, it is the waiter's.
  std::thread let_go([&] {
    std::this_thread::sleep_for(milliseconds(150));
    east.Release("5A5A0003");
  });
  EXPECT_FALSE(west.Take("5A5A0003", "2026-12-16T10:04:00Z", std::chrono::seconds(20)));
  let_go.join();
  const auto now_busy = east.Take("5A5A0003", "2026-12-16T10:05:00Z", milliseconds(0));
  ASSERT_TRUE(now_busy);
  EXPECT_EQ(now_busy->station, "west-2");
  EXPECT_EQ(now_busy->since, "2026-12-16T10:04:00Z");
}

TEST_F(Stations, AStationThatDiesLetsGoOfItsReaders) {
  {
    Connection c(Url());
    OpenSchema(c, true, milliseconds(0));
  }
  ReaderHolds west = Holds("west-2");
  {
    ReaderHolds east = Holds("east-1");
    ASSERT_FALSE(east.Take("5A5A0003", "2026-12-16T10:02:11Z", milliseconds(0)));
    // Its server process killed, as a station's death leaves the server
    // with a connection no one answers on... here, cut at the server.
    Connection admin(Url());
    admin.Exec("SELECT pg_terminate_backend(pid) FROM workings WHERE station = 'east-1'");
  }
  EXPECT_FALSE(west.Take("5A5A0003", "2026-12-16T10:06:00Z", std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tolvex::vault::pg
