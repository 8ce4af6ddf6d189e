#include "vault/postgres/pg_url.h"

#include <algorithm>
#include <array>

namespace tolvex::vault::pg {
namespace {

constexpr std::array<std::string_view, 2> kSchemes = {"postgresql://", "postgres://"};

std::string_view SchemeOf(std::string_view url) {
  for (std::string_view s : kSchemes)
    if (url.substr(0, s.size()) == s) return s;
  return {};
}

// A URL taken apart where libpq takes it apart: the user information ends
// at the first '@' that comes before any '/'.
struct UrlParts {
  std::string_view scheme, user, password, rest;  // rest: host, database and query
  bool has_user_info = false, has_password = false;
  // An '@' that libpq would not read as the end of the user information (a
  // password with a bare '/' or '@' in it): such a URL would spill parts of
  // the password into host names and libpq's messages, so it is never used.
  bool ambiguous = false;
};

UrlParts Split(std::string_view url) {
  UrlParts p;
  p.scheme = SchemeOf(url);
  std::string_view after = url.substr(p.scheme.size());
  const size_t end = after.find_first_of("@/");
  if (end != std::string_view::npos && after[end] == '@') {
    p.has_user_info = true;
    const std::string_view info = after.substr(0, end);
    const size_t colon = info.find(':');
    p.user = info.substr(0, colon);
    if (colon != std::string_view::npos) {
      p.has_password = true;
      p.password = info.substr(colon + 1);
    }
    after = after.substr(end + 1);
  }
  p.rest = after;
  // Any further '@' before the query: the password held a bare '@' or '/'.
  if (after.substr(0, after.find('?')).find('@') != std::string_view::npos) p.ambiguous = true;
  return p;
}

// Overwrites a secret's bytes where the compiler may not leave the writes
// out (this file builds where explicit_bzero is missing, for messages on
// every system).
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX to its byte; anything else (a malformed escape too) as written.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Calls each(key, value, whole) for every key=value of the query.
template <typename Each>
void ForEachParameter(std::string_view query, Each each) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    const size_t eq = param.find('=');
    each(PercentDecoded(param.substr(0, eq)),
         eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1), param);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

bool IsPostgresUrl(std::string_view text) {
  return !SchemeOf(text).empty();
}

std::string UrlProblem(std::string_view url) {
  const UrlParts p = Split(url);
  if (p.scheme.empty()) return "it does not start with postgresql:// or postgres://";
  if (p.ambiguous)
    return "it holds an '@' that does not end the user and password: write '@' and '/' in a "
           "password as %40 and %2F";
  return "";
}

std::string RedactedUrl(std::string_view url) {
  const UrlParts p = Split(url);
  if (p.scheme.empty()) return "";  // not a URL: any text of it may be a secret
  if (p.ambiguous) return std::string(p.scheme) + "(not shown: it holds a bare '@' or '/')";
  std::string out(p.scheme);
  if (p.has_user_info) out += std::string(p.user) + (p.user.empty() ? "" : "@");
  const size_t q = p.rest.find('?');
  out += p.rest.substr(0, q);
  if (q == std::string_view::npos) return out;
  std::string kept;
  ForEachParameter(p.rest.substr(q + 1),
                   [&](const std::string& key, std::string_view, std::string_view whole) {
                     if (key == "password") return;
                     kept += (kept.empty() ? "" : "&") + std::string(whole);
                   });
  if (!kept.empty()) out += "?" + kept;
  return out;
}

UrlSecrets::UrlSecrets(std::string_view url) {
  // Room for every form at once: no reallocation leaves copies behind.
  secrets_.reserve(8);
  const UrlParts p = Split(url);
  if (p.has_password) {
    Add(std::string(p.password));
    Add(PercentDecoded(p.password));
  }
  if (p.ambiguous) Add(std::string(url.substr(p.scheme.size())));
  const size_t q = p.rest.find('?');
  if (q != std::string_view::npos)
    ForEachParameter(p.rest.substr(q + 1),
                     [&](const std::string& key, std::string_view value, std::string_view) {
                       if (key != "password") return;
                       Add(std::string(value));
                       Add(PercentDecoded(value));
                     });
}

UrlSecrets::~UrlSecrets() {
  for (std::string& s : secrets_) Wipe(s);
}

void UrlSecrets::Add(std::string secret) {
  if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) {
    Wipe(secret);
    return;
  }
  secrets_.push_back(std::move(secret));
  // Longest first: a decoded form inside the written one must not leave
  // the rest of the written one behind.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string UrlSecrets::Scrub(std::string text) const {
  for (const std::string& s : secrets_)
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
      text.replace(at, s.size(), "***");
  return text;
}

}  // namespace tolvex::vault::pg
