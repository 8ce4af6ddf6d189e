#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/tls_channel.h"
#include "platform/serial_port.h"

namespace tolvex {

// A serial device server named by URL:
//   rfc2217://HOST:PORT[?OPTION=N&...]   Telnet with the COM port option
//   tcp://HOST:PORT[?OPTION=N&...]       raw TCP, line settings fixed by the server
//   rfc2217s://, tcps://                 the same inside TLS
// HOST is a name, an IPv4 address or an IPv6 address in brackets (with a
// zone id for a link-local one: [fe80::1%eth0]). The scheme is read in
// either case. Options: reply-ms, gap-ms; for TLS also ca=FILE,
// pin=sha256//BASE64, cert=FILE, key=FILE. A value may be percent-encoded
// (%20); otherwise it is taken as written (a Windows path keeps its
// backslashes).
struct DeviceUrl {
  enum class Scheme { Rfc2217, RawTcp };
  Scheme scheme = Scheme::Rfc2217;
  bool tls = false;
  std::string host;
  uint16_t port = 0;
  // The whole reply limit in ms when given; otherwise the local limit plus
  // the round trip measured at open.
  std::optional<uint32_t> reply_ms;
  // The pause inside a begun reply frame that gives it up, when given;
  // otherwise kNetFrameGapMs.
  std::optional<uint32_t> gap_ms;
  TlsOptions tls_options;

  std::string ToText() const;
};

// Bounds of reply-ms: below the local limit it would cut replies that come
// in time on any line; above a minute an operation would seem to hang.
constexpr uint32_t kMinReplyMs = kLocalReplyLimitMs, kMaxReplyMs = 60000;
// A frame's pause over a network: a TCP retransmission or a server that
// packs bytes leaves gaps of a few hundred ms inside a reply. Below the
// local line's gap nothing would be gained; above 5 s a dead server would
// hold each exchange too long.
constexpr uint32_t kNetFrameGapMs = 250, kMinGapMs = kLocalFrameGapMs, kMaxGapMs = 5000;

// True when the text is meant as a URL (it has "://"), so that a mistyped
// URL is reported as such rather than opened as a file.
bool LooksLikeUrl(const std::string& text);

// Parses a URL; on failure nullopt and why in error ("unknown scheme
// \"ftp\"", "port 70000 is out of range 1..65535", ...).
std::optional<DeviceUrl> ParseDeviceUrl(const std::string& text, std::string& error);

}  // namespace tolvex
