#pragma once
// A private PostgreSQL server for tests: its own folder, 127.0.0.1 and a
// free port, started as the `postgres` user when the tests run as root (the
// server refuses root), and stopped by its pid. The server is a child of
// the test process and dies with it, so a crashed test leaves none behind.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tolvex::testing {

class PostgresServer {
 public:
  // Why no server can be made on this machine ("" when one can): the
  // server's programs (Debian: postgresql-15) or its user are missing.
  static std::string Unavailable();

  PostgresServer();
  // Stops the server and removes its folder.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes the cluster the first time, then starts the server on the same
  // port as before and waits until it takes connections. Returns "" or why
  // not, with the server's log.
  std::string Start();
  // A clean stop (what `pg_ctl -m fast` sends), waited for.
  void Stop();
  // An immediate stop (what `pg_ctl -m immediate` sends): connections are
  // cut with no checkpoint, as a crash leaves them; Start recovers.
  void StopAbruptly();
  // Waits until the server takes connections again after one of its
  // processes was killed (it restarts the others on its own). "" or why not.
  std::string WaitUntilReady();

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  uint16_t Port() const { return port_; }
  // postgresql://USER[:PASSWORD]@127.0.0.1:PORT/DATABASE
  std::string Url(const std::string& user, const std::string& password,
                  const std::string& database) const;
  // Runs SQL as the superuser (psql over the private socket) in a
  // database: "" or psql's complaint.
  std::string Admin(const std::string& sql, const std::string& database = "postgres") const;
  std::string Log() const;

 private:
  std::string Launch();
  void StopWith(int signal);

  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace tolvex::testing
