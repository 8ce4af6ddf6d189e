#include "vault/postgres/pg_reader_holds.h"

#include <algorithm>
#include <thread>

#include "vault/postgres/pg_schema.h"
#include "vault/postgres/pg_transaction.h"

namespace tolvex::vault::pg {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tries are cheap (one statement); the pause grows so that a station
// waiting out another's long backup does not keep the server busy.
constexpr milliseconds kFirstPause{20};
constexpr milliseconds kLongestPause{250};

}  // namespace

ReaderHolds::ReaderHolds(std::string url, std::string station, ConnectOptions options)
    : url_(std::move(url)), station_(std::move(station)), options_(std::move(options)) {}

ReaderHolds::~ReaderHolds() {
  // Closing the connection lets go of every reader still held.
  std::lock_guard lock(mutex_);
  connection_.reset();
}

Connection& ReaderHolds::Connected() {
  if (connection_ && connection_->Broken())
    throw Error(Failure::ServerGone, std::string(FailurePhrase(Failure::ServerGone)) +
                                         ": the connection that holds this station's readers "
                                         "broke");
  if (!connection_) {
    connection_ = std::make_unique<Connection>(url_, options_);
    // A station whose machine or network dies without closing the
    // connection is noticed by the server within a minute or so, and its
    // readers are let go then. (On a local socket these do nothing.)
    // A workings row matters only while its lock is held, and the lock
    // dies with the server: no flush to the disk is waited for.
    connection_->Exec(
        "SELECT set_config('tcp_keepalives_idle', '30', false), "
        "set_config('tcp_keepalives_interval', '10', false), "
        "set_config('tcp_keepalives_count', '3', false), "
        "set_config('synchronous_commit', 'off', false)");
  }
  return *connection_;
}

bool ReaderHolds::TryTake(const std::string& serial, const std::string& now) {
  Connection& c = Connected();
  const AdvisoryKey key = KeyFor(kReaderLockSpace, serial);
  if (c.Exec("SELECT pg_try_advisory_lock($1::int4, $2::int4)", {key.space, key.id}).Text(0, 0) !=
      "t")
    return false;
  try {
    c.Exec(
        "INSERT INTO workings (reader, station, since, pid) VALUES ($1, $2, $3, "
        "pg_backend_pid()) ON CONFLICT (reader) DO UPDATE SET station = $2, since = $3, "
        "pid = pg_backend_pid()",
        {serial, station_, now});
  } catch (const Error&) {
    if (!c.Broken()) c.Exec("SELECT pg_advisory_unlock($1::int4, $2::int4)", {key.space, key.id});
    throw;
  }
  held_.insert(serial);
  return true;
}

ReaderWorker ReaderHolds::WorkerOf(const std::string& serial) {
  Connection& c = Connected();
  if (held_.count(serial)) return {station_, ""};
  const AdvisoryKey key = KeyFor(kReaderLockSpace, serial);
  const std::optional<LockHolder> holder = HolderOf(c, key);
  if (!holder) return {"(unknown: it let go just now)", ""};
  const Result row =
      c.Exec("SELECT station, since FROM workings WHERE reader = $1 AND pid = $2::int",
             {serial, holder->pid});
  if (row.Rows() == 1) return {row.Text(0, 0), row.Text(0, 1)};
  // Another reader whose serial has the same key, or a holder that has not
  // written its row yet: its connection's name is all there is.
  std::string name = holder->application_name;
  const std::string prefix = "tolvex station ";
  if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
  return {name.empty() ? "(unnamed)" : name, ""};
}

std::optional<ReaderWorker> ReaderHolds::Take(const std::string& serial, const std::string& now,
                                              milliseconds wait) {
  const auto deadline = Clock::now() + std::max(wait, milliseconds(0));
  milliseconds pause = kFirstPause;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!held_.count(serial) && TryTake(serial, now)) return std::nullopt;
      if (Clock::now() >= deadline) return WorkerOf(serial);
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    std::this_thread::sleep_for(std::clamp(left, milliseconds(1), pause));
    pause = std::min(pause * 2, kLongestPause);
  }
}

void ReaderHolds::Release(const std::string& serial) {
  std::lock_guard lock(mutex_);
  if (!held_.erase(serial) || !connection_ || connection_->Broken()) return;
  const AdvisoryKey key = KeyFor(kReaderLockSpace, serial);
  try {
    connection_->Exec("DELETE FROM workings WHERE reader = $1 AND pid = pg_backend_pid()",
                      {serial});
    connection_->Exec("SELECT pg_advisory_unlock($1::int4, $2::int4)", {key.space, key.id});
  } catch (const Error&) {
    // The server went away on the way: it let go of the lock itself.
  }
}

}  // namespace tolvex::vault::pg
