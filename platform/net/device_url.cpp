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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a '%' not followed by two hex digits is kept, so a
// path written by hand is taken as written. nullopt for an encoded NUL or
// control character, which no file name needs.
std::optional<std::string> PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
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

// One query option: applies value to url, or says why it cannot.
using OptionSetter = bool (*)(DeviceUrl& url, const std::string& value, std::string& why);

bool SetReplyMs(DeviceUrl& url, const std::string& value, std::string& why) {
  const auto ms = Decimal(value, kMaxReplyMs);
  if (!ms || *ms < kMinReplyMs) {
    why = "reply-ms takes " + std::to_string(kMinReplyMs) + ".." + std::to_string(kMaxReplyMs) +
          " ms";
    return false;
  }
  url.reply_ms = *ms;
  return true;
}
bool SetCa(DeviceUrl& url, const std::string& value, std::string&) {
  url.tls_options.ca_file = value;
  return true;
}
bool SetPin(DeviceUrl& url, const std::string& value, std::string& why) {
  // curl's form: several pins joined by ';', any of which may match.
  size_t start = 0;
  for (;;) {
    const size_t end = value.find(';', start);
    const std::string pin = value.substr(start, end - start);
    if (!IsPinText(pin)) {
      why = "pin takes sha256//BASE64 (44 characters of base64), not \"" + pin + "\"";
      return false;
    }
    url.tls_options.pins.push_back(pin);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}
bool SetCert(DeviceUrl& url, const std::string& value, std::string&) {
  url.tls_options.cert_file = value;
  return true;
}
bool SetKey(DeviceUrl& url, const std::string& value, std::string&) {
  url.tls_options.key_file = value;
  return true;
}

struct QueryOption {
  const char* key;
  bool tls_only;
  OptionSetter set;
};
constexpr QueryOption kOptions[] = {{"reply-ms", false, SetReplyMs},
                                    {"ca", true, SetCa},
                                    {"pin", true, SetPin},
                                    {"cert", true, SetCert},
                                    {"key", true, SetKey}};

std::string OptionNames(bool tls) {
  std::string names;
  for (const QueryOption& o : kOptions)
    if (tls || !o.tls_only) names += std::string(names.empty() ? "" : ", ") + o.key + "=";
  return names;
}

// Applies the query (key=value&...); false with why.
bool ApplyQuery(const std::string& query, DeviceUrl& url, std::string& why) {
  size_t start = 0;
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string item = query.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const QueryOption* option = nullptr;
    for (const QueryOption& o : kOptions)
      if (key == o.key && (url.tls || !o.tls_only)) option = &o;
    if (!option || eq == std::string::npos) {
      why = "unknown option \"" + item + "\" (" + OptionNames(url.tls) + ")";
      return false;
    }
    const auto value = PercentDecoded(item.substr(eq + 1));
    if (!value || value->empty()) {
      why = "the option " + key + " has no usable value";
      return false;
    }
    if (!option->set(url, *value, why)) return false;
  }
  if (!url.tls_options.key_file.empty() && url.tls_options.cert_file.empty()) {
    why = "key= is given without cert=";
    return false;
  }
  return true;
}

}  // namespace

std::string DeviceUrl::ToText() const {
  std::string text = scheme == Scheme::Rfc2217 ? "rfc2217" : "tcp";
  text += tls ? "s://" : "://";
  text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  text += ":" + std::to_string(port);
  if (reply_ms) text += "?reply-ms=" + std::to_string(*reply_ms);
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
    if (scheme == s.name) url.scheme = s.scheme, url.tls = s.tls, known = true;
  }
  if (!known) return fail("unknown scheme \"" + scheme + "\" (rfc2217, tcp, rfc2217s or tcps)");

  std::string rest = text.substr(sep + 3);
  std::string query;
  if (const size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();

  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return fail("an IPv6 address lacks its ']'");
    host = rest.substr(1, close - 1);
    if (rest.compare(close + 1, 1, ":") != 0) return fail("the port is missing (HOST:PORT)");
    port = rest.substr(close + 2);
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return fail("\"" + host + "\" is not an IPv6 address");
  } else {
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
  const auto number = Decimal(port, 999999);
  if (!number) return fail("\"" + port + "\" is not a port number");
  if (*number < 1 || *number > 65535) return fail("port " + port + " is out of range 1..65535");
  url.port = uint16_t(*number);

  if (std::string why; !ApplyQuery(query, url, why)) return fail(why);
  return url;
}

}  // namespace tolvex
