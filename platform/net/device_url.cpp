#include "platform/net/device_url.h"

#include <algorithm>
#include <cctype>

namespace tolvex {
namespace {

struct SchemeName {
  const char* name;
  DeviceUrl::Scheme scheme;
  bool tls;
};
constexpr SchemeName kSchemes[] = {{"rfc2217", DeviceUrl::Scheme::Rfc2217, false},
                                   {"tcp", DeviceUrl::Scheme::RawTcp, false},
                                   {"rfc2217s", DeviceUrl::Scheme::Rfc2217, true},
                                   {"tcps", DeviceUrl::Scheme::RawTcp, true}};

// Digits only, at most `max`; nullopt for anything else.
std::optional<uint32_t> Decimal(const std::string& text, uint32_t max) {
  // At most nine digits keep the value below 1,000,000,000, within uint32_t, before it is compared
  // with max.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

bool HostCharOk(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool SameLetters(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  // Both strings must end together, so "tcp" does not match "tcps" and "tcps" does not match
  // "tcp"; b is compared in lower case.
  return i == a.size() && !b[i];
}

// A number option's value within its bounds, into its field.
template <std::optional<uint32_t> DeviceUrl::*field, uint32_t min, uint32_t max>
bool TakeMs(const std::string& value, DeviceUrl& url, std::string& why) {
  const auto ms = Decimal(value, max);
  // The message gives the bounds from the template arguments; a value with more than nine digits
  // fails the same way.
  if (!ms || *ms < min) {
    why = "takes " + std::to_string(min) + ".." + std::to_string(max) + " ms";
    return false;
  }
  url.*field = *ms;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a '%' not followed by two hex digits is kept, so a
// path written by hand (a Windows path too) is taken as written. nullopt
// for an encoded control character, which no value needs.
std::optional<std::string> PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%': "%2F" becomes '/', while "C:%temp" and a '%' at the very
    // end stay as written.
    const int hi = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
    if (lo < 0) {
      out += text[i];
      continue;
    }
    const char c = char(hi * 16 + lo);
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

// What cannot stand in a query value as itself, encoded.
std::string PercentEncoded(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Space, control bytes, non-ASCII bytes and the three characters that would end or split a
    // value are encoded, so a space becomes "%20" and '&' becomes "%26".
    if (u <= 0x20 || u >= 0x7F || c == '%' || c == '&' || c == '#') {
      const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// A file option's value into its field.
template <std::string TlsOptions::*field>
bool TakeFile(const std::string& value, DeviceUrl& url, std::string& why) {
  // An empty value is refused, so an empty file field can only come from leaving the option out.
  if (value.empty()) {
    why = "takes a file name";
    return false;
  }
  url.tls_options.*field = value;
  return true;
}
template <std::string TlsOptions::*field>
std::optional<std::string> FileText(const DeviceUrl& url) {
  if ((url.tls_options.*field).empty()) return std::nullopt;
  return PercentEncoded(url.tls_options.*field);
}

// curl's form: several pins joined by ';', any of which may match.
bool TakePins(const std::string& value, DeviceUrl& url, std::string& why) {
  // Each piece between ';' must pass IsPinText. Pieces are appended, so a second pin= option adds
  // to the pins already taken.
  for (size_t start = 0;;) {
    const size_t end = value.find(';', start);
    const std::string pin = value.substr(start, end - start);
    if (!IsPinText(pin)) {
      why = "takes sha256//BASE64 (44 characters of base64), not \"" + pin + "\"";
      return false;
    }
    url.tls_options.pins.push_back(pin);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}
std::optional<std::string> PinsText(const DeviceUrl& url) {
  if (url.tls_options.pins.empty()) return std::nullopt;
  std::string text;
  // Pins are joined by ';' in the order they were taken, which is the form TakePins reads back.
  for (const std::string& pin : url.tls_options.pins) text += (text.empty() ? "" : ";") + pin;
  return text;
}

// The query options: name, whether only the TLS schemes take it, how its
// value is taken, and how it is written back. New options are new rows.
struct QueryOption {
  const char* name;
  bool tls_only;
  bool (*take)(const std::string& value, DeviceUrl& url, std::string& why);
  std::optional<std::string> (*text)(const DeviceUrl& url);
};
template <std::optional<uint32_t> DeviceUrl::*field>
std::optional<std::string> MsText(const DeviceUrl& url) {
  if (!(url.*field)) return std::nullopt;
  return std::to_string(*(url.*field));
}
constexpr QueryOption kQueryOptions[] = {
    {"reply-ms", false, TakeMs<&DeviceUrl::reply_ms, kMinReplyMs, kMaxReplyMs>,
     MsText<&DeviceUrl::reply_ms>},
    {"gap-ms", false, TakeMs<&DeviceUrl::gap_ms, kMinGapMs, kMaxGapMs>, MsText<&DeviceUrl::gap_ms>},
    {"ca", true, TakeFile<&TlsOptions::ca_file>, FileText<&TlsOptions::ca_file>},
    {"pin", true, TakePins, PinsText},
    {"cert", true, TakeFile<&TlsOptions::cert_file>, FileText<&TlsOptions::cert_file>},
    {"key", true, TakeFile<&TlsOptions::key_file>, FileText<&TlsOptions::key_file>},
};

std::string OptionNames(bool tls) {
  std::string names;
  for (const QueryOption& o : kQueryOptions)
    if (tls || !o.tls_only) names += (names.empty() ? "" : ", ") + std::string(o.name) + "=...";
  return names;
}

// An IPv6 address, with a zone id after '%' (or its URL form "%25").
bool Ipv6Ok(std::string& host) {
  std::string address = host, zone;
  if (const size_t pct = host.find('%'); pct != std::string::npos) {
    address = host.substr(0, pct);
    zone = host.substr(pct + 1);
    // This handles the URL form of the zone separator: "fe80::1%25eth0" keeps "eth0" as the zone,
    // and host becomes "fe80::1%eth0". A zone of just "25" is kept as "25".
    if (zone.compare(0, 2, "25") == 0 && zone.size() > 2) zone = zone.substr(2);
    if (zone.empty() || zone.size() > 64) return false;
    for (char c : zone)
      if (!HostCharOk(c)) return false;
  }
  if (address.empty()) return false;
  for (char c : address)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  host = zone.empty() ? address : address + "%" + zone;
  return true;
}

}  // namespace

std::string DeviceUrl::ToText() const {
  std::string text = scheme == Scheme::Rfc2217 ? "rfc2217" : "tcp";
  text += tls ? "s://" : "://";
  text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  text += ":" + std::to_string(port);
  char separator = '?';
  // Options are written in table order, whatever order they were parsed in, with '?' before the
  // first and '&' before each of the rest.
  for (const QueryOption& o : kQueryOptions) {
    if (const auto value = o.text(*this)) {
      text += separator + std::string(o.name) + "=" + *value;
      separator = '&';
    }
  }
  return text;
}

bool LooksLikeUrl(const std::string& text) {
  return text.find("://") != std::string::npos;
}

std::optional<DeviceUrl> ParseDeviceUrl(const std::string& text, std::string& error) {
  const auto fail = [&](std::string why) {
    error = "\"" + text + "\" is not a device URL: " + std::move(why);
    return std::nullopt;
  };
  const size_t sep = text.find("://");
  if (sep == std::string::npos) return fail("expected rfc2217://HOST:PORT or tcp://HOST:PORT");
  DeviceUrl url;
  const std::string scheme = text.substr(0, sep);
  bool known = false;
  for (const SchemeName& s : kSchemes) {
    if (SameLetters(scheme, s.name)) url.scheme = s.scheme, url.tls = s.tls, known = true;
  }
  if (!known) return fail("unknown scheme \"" + scheme + "\" (rfc2217, tcp, rfc2217s or tcps)");

  std::string rest = text.substr(sep + 3);
  std::string query;
  // Only the first '?' splits: everything after it is the query, so any later '?' stays part of an
  // option value.
  if (const size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  // A single trailing '/' after the port is allowed and dropped.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();

  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return fail("an IPv6 address lacks its ']'");
    host = rest.substr(1, close - 1);
    if (rest.compare(close + 1, 1, ":") != 0) return fail("the port is missing (HOST:PORT)");
    port = rest.substr(close + 2);
    // An empty "[]" skips this check and then fails as a missing host.
    if (!host.empty() && !Ipv6Ok(host)) return fail("\"" + host + "\" is not an IPv6 address");
  } else {
    // The last colon separates the port, so an IPv6 address without brackets fails the host
    // character check.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return fail("the port is missing (HOST:PORT)");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    for (char c : host)
      if (!HostCharOk(c)) return fail("\"" + host + "\" is not a host name");
  }
  if (host.empty()) return fail("the host is missing");
  if (host.size() > 253) return fail("the host name is too long");
  url.host = host;
  // Up to six digits are read so that a large number gets the range message: "70000" is reported
  // as out of range, while "1234567" is reported as not a port number.
  const auto number = Decimal(port, 999999);
  if (!number) return fail("\"" + port + "\" is not a port number");
  if (*number < 1 || *number > 65535) return fail("port " + port + " is out of range 1..65535");
  url.port = uint16_t(*number);

  size_t from = 0;
  while (from < query.size()) {
    // Items are split at '&'. A trailing '&' simply ends the loop, but an empty item between two
    // '&' has no name and is reported as unknown.
    size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(from, end - from);
    from = end + 1;
    const size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    const QueryOption* option = nullptr;
    for (const QueryOption& o : kQueryOptions)
      if (name == o.name && (url.tls || !o.tls_only)) option = &o;
    // A TLS-only option on a plain scheme, or a name with no '=', is reported the same way as an
    // unknown name.
    if (!option || eq == std::string::npos)
      return fail("unknown option \"" + item + "\" (" + OptionNames(url.tls) + ")");
    const auto value = PercentDecoded(item.substr(eq + 1));
    if (!value) return fail("the option " + name + " has an encoded control character");
    std::string why;
    // A repeated number or file option overwrites the earlier value; a repeated pin adds to the
    // list.
    if (!option->take(*value, url, why)) return fail(name + " " + why);
  }
  // This is checked after all options are read, so key= and cert= may come in either order.
  if (!url.tls_options.key_file.empty() && url.tls_options.cert_file.empty())
    return fail("key= is given without cert=");
  return url;
}

}  // namespace tolvex
