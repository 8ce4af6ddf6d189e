// The texts of TLS refusals, shared by both back-ends so that a user reads
// the same reason on Linux and on Windows.
#include <cctype>

#include "platform/net/tls_channel.h"

namespace tolvex {
namespace {

// {name} is "host:port", {host} the URL's host, {detail} as the caller gives.
struct RefusalForm {
  TlsRefusal refusal;
  const char* text;
};
constexpr RefusalForm kForms[] = {
    {TlsRefusal::kExpired, "certificate of {name} has expired"},
    {TlsRefusal::kNotYetValid, "certificate of {name} is not valid yet"},
    {TlsRefusal::kWrongName, "certificate is for {detail}, not {host}"},
    {TlsRefusal::kUntrusted,
     "certificate of {name} is not trusted ({detail}); give ?ca=FILE or ?pin="},
    {TlsRefusal::kPinMismatch, "public key of {name} does not match the pin"},
    {TlsRefusal::kClientCertAsked, "server {name} asked for a client certificate"},
    {TlsRefusal::kClientCertRefused, "server {name} refused the client certificate"},
    {TlsRefusal::kOldProtocol, "server {name} offers no TLS 1.2 or newer"},
    {TlsRefusal::kNotTls,
     "server {name} does not answer in TLS (a plain port is reached with rfc2217:// or tcp://)"},
    {TlsRefusal::kBadFile, "TLS to {name}: {detail}"},
    {TlsRefusal::kTimeout, "no TLS answer from {name} within {detail} ms"},
    {TlsRefusal::kClosed, "server {name} closed the connection during the TLS handshake"},
    {TlsRefusal::kFailed, "TLS handshake with {name} failed: {detail}"},
};

void Replace(std::string& text, const std::string& field, const std::string& value) {
  for (size_t at = text.find(field); at != std::string::npos;
       at = text.find(field, at + value.size()))
    text.replace(at, field.size(), value);
}

}  // namespace

std::string TlsRefusalText(TlsRefusal refusal, const TlsPeer& peer, const std::string& detail) {
  std::string text = "TLS to {name} refused";
  for (const RefusalForm& f : kForms)
    if (f.refusal == refusal) text = f.text;
  // The detail last: a file name in it is taken as written.
  Replace(text, "{name}", peer.name);
  Replace(text, "{host}", peer.host);
  Replace(text, "{detail}", detail);
  return text;
}

bool IsPinText(const std::string& text) {
  const std::string prefix = "sha256//";
  if (text.size() != prefix.size() + 44 || text.compare(0, prefix.size(), prefix) != 0)
    return false;
  // 32 bytes in base64: 43 characters and one '='.
  for (size_t i = prefix.size(); i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return text.back() == '=';
}

}  // namespace tolvex
