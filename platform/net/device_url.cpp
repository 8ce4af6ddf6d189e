#include "platform/net/device_url.h"

#include <cctype>

namespace tolvex {
namespace {

struct SchemeName {
  const char* name;
  DeviceUrl::Scheme scheme;
};
constexpr SchemeName kSchemes[] = {{"rfc2217", DeviceUrl::Scheme::Rfc2217},
                                   {"tcp", DeviceUrl::Scheme::RawTcp}};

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

}  // namespace

std::string DeviceUrl::ToText() const {
  std::string text = scheme == Scheme::Rfc2217 ? "rfc2217://" : "tcp://";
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
    if (scheme == s.name) url.scheme = s.scheme, known = true;
  }
  if (!known) return fail("unknown scheme \"" + scheme + "\" (rfc2217 or tcp)");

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

  if (!query.empty()) {
    const std::string key = "reply-ms=";
    if (query.compare(0, key.size(), key) != 0)
      return fail("unknown option \"" + query + "\" (reply-ms=N)");
    const auto ms = Decimal(query.substr(key.size()), kMaxReplyMs);
    if (!ms || *ms < kMinReplyMs)
      return fail("reply-ms takes " + std::to_string(kMinReplyMs) + ".." +
                  std::to_string(kMaxReplyMs) + " ms");
    url.reply_ms = *ms;
  }
  return url;
}

}  // namespace tolvex
