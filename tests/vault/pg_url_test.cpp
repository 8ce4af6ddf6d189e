// The vault URL as the user sees it in messages: never with its password.
#include "vault/postgres/pg_url.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "vault/postgres/pg_connection.h"
#include "vault/postgres/pg_transaction.h"

namespace tolvex::vault::pg {
namespace {

// A statement cannot be made from text built at run time.
static_assert(!std::is_constructible_v<Sql, std::string>);
static_assert(!std::is_constructible_v<Sql, const char*>);
static_assert(!std::is_constructible_v<Sql, std::string_view>);

struct RedactionCase {
  const char* name;
  const char* url;
  const char* shown;  // RedactedUrl
  bool usable;        // UrlProblem is ""
};

void PrintTo(const RedactionCase& c, std::ostream* os) {
  *os << c.name;
}

class UrlRedaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(UrlRedaction, ShowsTheUrlWithoutItsPassword) {
  const RedactionCase& c = GetParam();
  EXPECT_EQ(RedactedUrl(c.url), c.shown);
  EXPECT_EQ(UrlProblem(c.url).empty(), c.usable) << UrlProblem(c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlRedaction,
    ::testing::Values(
        RedactionCase{"user_and_password", "postgresql://station:Door42@db.site:5433/vault",
                      "postgresql://station@db.site:5433/vault", true},
        RedactionCase{"short_scheme", "postgres://station:Door42@db.site/vault",
                      "postgres://station@db.site/vault", true},
        RedactionCase{"no_password", "postgresql://station@db.site/vault",
                      "postgresql://station@db.site/vault", true},
        RedactionCase{"password_only", "postgresql://:Door42@db.site/vault",
                      "postgresql://db.site/vault", true},
        RedactionCase{"percent_encoded", "postgresql://station:D%40or%2F42@db.site/vault",
                      "postgresql://station@db.site/vault", true},
        // libpq reads up to the first '@' as user and password, '?' included.
        RedactionCase{"question_mark_in_password", "postgresql://station:Do?or42@db.site/vault",
                      "postgresql://station@db.site/vault", true},
        RedactionCase{
            "password_parameter",
            "postgresql://db.site/vault?sslmode=require&password=Door42&connect_timeout=5",
            "postgresql://db.site/vault?sslmode=require&connect_timeout=5", true},
        RedactionCase{"only_parameter_is_password", "postgresql://db.site/vault?password=Door42",
                      "postgresql://db.site/vault", true},
        RedactionCase{"encoded_parameter_name", "postgresql://db.site/vault?pass%77ord=Door42",
                      "postgresql://db.site/vault", true},
        RedactionCase{"at_sign_in_a_parameter", "postgresql://db.site/vault?application_name=a@b",
                      "postgresql://db.site/vault?application_name=a@b", true},
        // A bare '/' or a second '@' in a password would make libpq read
        // parts of it as a host or a port and quote them back.
        RedactionCase{"bare_slash_in_password", "postgresql://station:Do/or42@db.site/vault",
                      "postgresql://(not shown: it holds a bare '@' or '/')", false},
        RedactionCase{"bare_at_in_password", "postgresql://station:Do@or42@db.site/vault",
                      "postgresql://(not shown: it holds a bare '@' or '/')", false},
        RedactionCase{"not_a_url", "host=db.site password=Door42", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlSecrets, ScrubsEveryFormOfEveryPassword) {
  const UrlSecrets secrets(
      "postgresql://station:D%40or%2F42@db.site/vault?password=Gate%2099&sslmode=require");
  EXPECT_EQ(secrets.Scrub("a D%40or%2F42 b D@or/42 c Gate%2099 d Gate 99 e"),
            "a *** b *** c *** d *** e");
  // Nothing else is touched.
  EXPECT_EQ(secrets.Scrub("station at db.site, sslmode require"),
            "station at db.site, sslmode require");
}

TEST(UrlSecrets, LongerFormsGoFirst) {
  // The decoded "a%" is the start of the written "a%25": replaced first, it
  // would leave "25" of the written form beside the stars.
  const UrlSecrets secrets("postgresql://u:a%25@h/d");
  EXPECT_EQ(secrets.Scrub("[a%25] [a%]"), "[***] [***]");
}

TEST(AdvisoryKeys, AreTheFnv1aHashOfTheText) {
  // Published FNV-1a test values: every station, of any version, must name
  // a reader's lock with the same number.
  const struct {
    const char* text;
    uint32_t hash;
  } cases[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
  for (const auto& c : cases) {
    const AdvisoryKey key = KeyFor(42, c.text);
    EXPECT_EQ(key.space, 42);
    EXPECT_EQ(static_cast<uint32_t>(key.id), c.hash) << c.text;
  }
}

}  // namespace
}  // namespace tolvex::vault::pg
