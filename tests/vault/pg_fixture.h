#pragma once
// The private server with the role and database a station would use:
// role "station" with a password that needs percent-encoding in a URL, and
// its database "site".
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/postgres_fixture.h"
#include "vault/postgres/pg_connection.h"

namespace tolvex::vault::pg {

inline constexpr char kPassword[] = "Door#Code/42";           // as the server knows it
inline constexpr char kPasswordInUrl[] = "Door%23Code%2F42";  // as a URL carries it

class StationTest : public tolvex::testing::PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static bool made = false;
    if (made) return;
    ASSERT_EQ(Server().Admin(std::string("CREATE ROLE station LOGIN PASSWORD '") + kPassword + "'"),
              "");
    ASSERT_EQ(Server().Admin("CREATE DATABASE site OWNER station"), "");
    made = true;
  }

  std::string StationUrl(const std::string& query = "") {
    return Server().Url("station", kPasswordInUrl, "site") + query;
  }
  std::unique_ptr<Connection> Station(const std::string& application_name = "") {
    ConnectOptions options;
    options.application_name = application_name;
    return std::make_unique<Connection>(StationUrl(), options);
  }
};

// Sets environment variables for one scope (nullptr: unset), and puts back
// what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tolvex::vault::pg
