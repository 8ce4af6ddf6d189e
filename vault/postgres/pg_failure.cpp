/*
 * Names each Failure kind and picks a kind for what the server or libpq reported. A five-character
 * SQLSTATE is looked up by exact code, then by its two-character class; without one, the first
 * known libpq phrase found in the text decides, else Other. Verbose libpq messages carry
 * "SEVERITY:  CODE: text", and the code finder here both extracts that code and lets OneLine strip
 * it, along with LOCATION lines, while flattening the rest into one line.
 */
#include "vault/postgres/pg_failure.h"

#include <array>
#include <cctype>
#include <utility>

namespace tolvex::vault::pg {
namespace {

// One row per Failure kind: its short name and the phrase that begins user messages.
struct FailureText {
  Failure failure;
  std::string_view name, phrase;
};

constexpr std::array<FailureText, 8> kFailureTexts = {{
    {Failure::BadUrl, "bad-url", "the vault URL cannot be used"},
    {Failure::ServerDown, "server-down", "cannot reach the vault's server"},
    {Failure::AuthenticationFailed, "authentication-failed",
     "the vault's server refused the login"},
    {Failure::DatabaseMissing, "database-missing", "the vault's server has no such database"},
    {Failure::TlsRefused, "tls-refused", "no TLS connection to the vault's server"},
    {Failure::ServerGone, "server-gone", "the vault's server went away"},
    {Failure::LockTimedOut, "lock-timed-out", "gave up waiting for a lock"},
    {Failure::Other, "server-error", "the vault's server reported an error"},
}};

// A kind missing from the table falls back to the last row, Other's "server-error".
const FailureText& TextOf(Failure failure) {
  for (const FailureText& t : kFailureTexts)
    if (t.failure == failure) return t;
  return kFailureTexts.back();
}

// Exact codes first, then whole classes (the first two characters).
constexpr std::array<std::pair<std::string_view, Failure>, 8> kSqlStates = {{
    {"3D000", Failure::DatabaseMissing},    // invalid_catalog_name
    {"55P03", Failure::LockTimedOut},       // lock_not_available (lock_timeout)
    {"57P01", Failure::ServerGone},         // admin_shutdown
    {"57P02", Failure::ServerGone},         // crash_shutdown
    {"57P03", Failure::ServerDown},         // cannot_connect_now: starting or stopping
    {"57P05", Failure::ServerGone},         // idle_session_timeout
    {"28", Failure::AuthenticationFailed},  // invalid_authorization_specification, 28P01
    {"08", Failure::ServerGone},            // connection_exception
}};

// libpq's own words for failures that happen before the server says
// anything (fe-connect.c, fe-secure-openssl.c).
constexpr std::array<std::pair<std::string_view, Failure>, 15> kConnectTexts = {{
    {"does not support SSL", Failure::TlsRefused},
    // A libpq built without TLS (as for Windows) refuses sslmode=require.
    {"SSL support is not compiled in", Failure::TlsRefused},
    {"SSL error", Failure::TlsRefused},
    {"server certificate", Failure::TlsRefused},
    {"root certificate", Failure::TlsRefused},
    {"no password supplied", Failure::AuthenticationFailed},
    {"Connection refused", Failure::ServerDown},
    {"could not connect", Failure::ServerDown},
    {"timeout expired", Failure::ServerDown},
    {"could not translate host name", Failure::ServerDown},
    {"No such file or directory", Failure::ServerDown},
    {"Network is unreachable", Failure::ServerDown},
    {"No route to host", Failure::ServerDown},
    {"server closed the connection unexpectedly", Failure::ServerDown},
    // A value in the URL that libpq refuses ("invalid sslmode value").
    {"invalid ", Failure::BadUrl},
}};

// SQLSTATE codes use digits and upper-case letters only, as in 55P03.
bool IsSqlStateChar(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z');
}

// Where a verbose message's "XXXXX: " starts after a severity ("FATAL:  ").
size_t SqlStateAt(std::string_view text, size_t from = 0) {
  // Each ":  " is tried in turn, so a colon and two spaces elsewhere in the text do not end the
  // search.
  for (size_t at = text.find(":  ", from); at != std::string_view::npos;
       at = text.find(":  ", at + 1)) {
    const size_t code = at + 3;
    // The code's five characters plus ": " must fit in the text; as later matches sit further
    // right, none of them can fit either.
    if (code + 7 > text.size()) break;
    // For "FATAL:  3D000: no db" the match is at 5, the code at 8, and positions 13 and 14 hold
    // ':' and ' '.
    bool ok = text[code + 5] == ':' && text[code + 6] == ' ';
    for (size_t i = 0; ok && i < 5; ++i) ok = IsSqlStateChar(text[code + i]);
    if (ok) return code;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view FailureName(Failure failure) {
  return TextOf(failure).name;
}

std::string_view FailurePhrase(Failure failure) {
  return TextOf(failure).phrase;
}

std::optional<Failure> FailureOfSqlState(std::string_view sqlstate) {
  // Anything but five characters is no code; a class entry such as "28" matches any code starting
  // with it, like 28P01, and exact codes come first in the table so they win.
  if (sqlstate.size() != 5) return std::nullopt;
  for (const auto& [code, failure] : kSqlStates)
    if (sqlstate.substr(0, code.size()) == code) return failure;
  return std::nullopt;
}

Failure FailureOfConnectText(std::string_view text) {
  // The first phrase found wins, in table order, so the catch-all "invalid " is checked last.
  for (const auto& [words, failure] : kConnectTexts)
    if (text.find(words) != std::string_view::npos) return failure;
  return Failure::Other;
}

std::string SqlStateInMessage(std::string_view text) {
  const size_t at = SqlStateAt(text);
  return at == std::string_view::npos ? std::string() : std::string(text.substr(at, 5));
}

std::string OneLine(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // The last line, without a newline, is taken whole and ends the loop.
    const size_t nl = text.find('\n');
    std::string line(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // rfind from position 0 matches only a line that begins with LOCATION:.
    if (line.rfind("LOCATION:", 0) == 0) continue;
    // Erasing 7 removes the code and its ": ", so "FATAL:  3D000: no db" becomes "FATAL:  no db".
    if (const size_t code = SqlStateAt(line); code != std::string::npos) line.erase(code, 7);
    // libpq indents its continuation lines with a tab.
    line.erase(0, line.find_first_not_of(" \t"));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    // Kept lines join with "; ", so "ERROR:  x" and "DETAIL:  y" give "ERROR:  x; DETAIL:  y".
    out += (out.empty() ? "" : "; ") + line;
  }
  return out;
}

}  // namespace tolvex::vault::pg
