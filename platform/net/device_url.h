#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/tls_channel.h"

namespace tolvex {

// A serial device server named by URL:
//   rfc2217://HOST:PORT[?reply-ms=N]   Telnet with the COM port option
//   tcp://HOST:PORT[?reply-ms=N]       raw TCP, line settings fixed by the server
//   rfc2217s://, tcps://               the same inside TLS, with the options
//                                      ca=FILE, pin=sha256//BASE64, cert=FILE, key=FILE
// HOST is a name, an IPv4 address or an IPv6 address in brackets. Options
// are joined by '&'; a value may be percent-encoded (%20), and is otherwise
// taken as written (a Windows path keeps its backslashes).
struct DeviceUrl {
  enum class Scheme { Rfc2217, RawTcp };
  Scheme scheme = Scheme::Rfc2217;
  bool tls = false;
  std::string host;
  uint16_t port = 0;
  // The whole reply limit in ms when given; otherwise the local limit plus
  // the round trip measured at open.
  std::optional<uint32_t> reply_ms;
  TlsOptions tls_options;

  std::string ToText() const;
};

// Bounds of reply-ms: below the local limit it would cut replies that come
// in time on any line; above a minute an operation would seem to hang.
constexpr uint32_t kMinReplyMs = 200, kMaxReplyMs = 60000;

// True when the text is meant as a URL (it has "://"), so that a mistyped
// URL is reported as such rather than opened as a file.
bool LooksLikeUrl(const std::string& text);

// Parses a URL; on failure nullopt and why in error ("unknown scheme
// \"ftp\"", "port 70000 is out of range 1..65535", ...).
std::optional<DeviceUrl> ParseDeviceUrl(const std::string& text, std::string& error);

}  // namespace tolvex
