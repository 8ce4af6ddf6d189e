#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/net/net_socket.h"

namespace tolvex {

// What a device server over TLS is checked against, from the URL's query.
struct TlsOptions {
  std::string ca_file;              // PEM certificates to trust instead of the system's store
  std::vector<std::string> pins;    // "sha256//BASE64" of the server's public key, any may match
  std::string cert_file, key_file;  // a client certificate and its key (PEM)

  bool operator==(const TlsOptions&) const = default;
};

// Who the server should be: host as written in the URL (checked against
// the certificate's names and addresses) and "host:port" for messages.
struct TlsPeer {
  std::string host;
  std::string name;
};

// The closed list of reasons a TLS connection is refused; each has one
// text (TlsRefusalText) so both back-ends say the same.
enum class TlsRefusal {
  kExpired,            // the server's certificate (or one of its chain) is past its end
  kNotYetValid,        // or before its start
  kWrongName,          // the certificate names another host
  kUntrusted,          // no path to a trusted certificate
  kPinMismatch,        // the public key is not the pinned one
  kClientCertAsked,    // the server wants a client certificate and none was given
  kClientCertRefused,  // the server did not take the one given
  kOldProtocol,        // the server offers nothing from TLS 1.2 on
  kNotTls,             // the server answers, but not in TLS (a plain port)
  kBadFile,            // ca, cert or key cannot be read or do not fit together
  kTimeout,            // the handshake did not end in time
  kClosed,             // the server closed the connection during the handshake
  kFailed,             // anything else the library reports
};

// detail: the certificate's name (kWrongName), the file and what is wrong
// with it (kBadFile), the library's own words (kFailed, kUntrusted).
std::string TlsRefusalText(TlsRefusal refusal, const TlsPeer& peer, const std::string& detail);

// Runs the TLS handshake as a client over an already-connected transport,
// checks the server as the options say (TLS 1.2 or newer; with a pin and
// no ca the pin alone decides, else the chain against ca or the system's
// store, the validity dates and the host name, then the pin if given)
// and returns the encrypted stream. Its Receive waits on the transport, so
// a port waiting for bytes waits as it does on a plain connection; its end
// sends close_notify. nullptr with the reason in error.
std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const TlsPeer& peer,
                                     const TlsOptions& options, int timeout_ms, std::string& error);

// True when text has the form of a pin ("sha256//" and 44 base64 characters).
bool IsPinText(const std::string& text);

}  // namespace tolvex
