#pragma once
// A station's hold on the readers it works. While a station backs up,
// pushes to or verifies a reader, no other station may: each reader is a
// session advisory lock (keyed by its serial number) on a connection that
// does nothing else, which the server lets go of on its own when the
// station dies or its connection breaks. The workings table says which
// station holds a reader and since when, for the one that has to wait.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "vault/postgres/pg_connection.h"

namespace tolvex::vault::pg {

// Who works a reader another station asked for.
struct ReaderWorker {
  std::string station;
  std::string since;  // ISO 8601 UTC, as the holder's clock read it
};

class ReaderHolds {
 public:
  // The connection is made at the first Take, with these options.
  ReaderHolds(std::string url, std::string station, ConnectOptions options);
  ~ReaderHolds();
  ReaderHolds(const ReaderHolds&) = delete;
  ReaderHolds& operator=(const ReaderHolds&) = delete;

  // Takes the reader for this station, trying again until `wait` has
  // passed. nullopt when taken; who works it when another station held it
  // all that time. Taking a reader this station holds already is refused
  // as if another held it. Throws Error for the server's failures.
  std::optional<ReaderWorker> Take(const std::string& serial, const std::string& now,
                                   std::chrono::milliseconds wait);
  // Lets go of a reader taken; nothing when the connection has gone (the
  // server let go of it then).
  void Release(const std::string& serial);

 private:
  Connection& Connected();
  bool TryTake(const std::string& serial, const std::string& now);
  ReaderWorker WorkerOf(const std::string& serial);

  std::mutex mutex_;
  std::string url_, station_;
  ConnectOptions options_;
  std::unique_ptr<Connection> connection_;
  std::set<std::string> held_;
};

}  // namespace tolvex::vault::pg
