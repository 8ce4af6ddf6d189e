// TLS over a device server's connection with OpenSSL. The library talks to
// two memory buffers, and this file carries their bytes over the plain
// stream, so that the waiting stays the stream's own (one deadline for the
// handshake, the caller's time limit for each read).
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/net/tls_channel.h"

namespace tolvex {
namespace {

using Steady = std::chrono::steady_clock;

int MsLeft(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  return int(std::max<int64_t>(0, left.count()));
}

// The library's last error in its own words, and the error queue emptied.
std::string LibraryError() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text = buf;  // the last is the nearest to the cause
  }
  return text.empty() ? "unknown error" : text;
}

// True when the file holds an unencrypted PEM key (no passphrase is asked).
bool KeyReadable(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (!file) return false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(
      file, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  BIO_free(file);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return key != nullptr;
}

bool IsIpAddress(const std::string& host) {
  // The library parses it: an address it takes is checked as an address.
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

// The name a certificate is for, as a user would recognise it: its first
// subject alternative name (DNS or IP), else its common name.
std::string CertificateName(X509* cert) {
  std::string name;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && name.empty(); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                  size_t(ASN1_STRING_length(g->d.dNSName)));
    } else if (g->type == GEN_IPADD) {
      const int size = ASN1_STRING_length(g->d.iPAddress);
      char text[INET6_ADDRSTRLEN] = {};
      if ((size == 4 || size == 16) &&
          inet_ntop(size == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(g->d.iPAddress), text,
                    sizeof text))
        name = text;
    }
  }
  GENERAL_NAMES_free(names);
  if (name.empty()) {
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
      name = cn;
  }
  // The name is the server's text: shown as plain printable text only.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return name.empty() ? "a certificate without a name" : name;
}

// curl's pin of a certificate: sha256// and the base64 of the SHA-256 of
// its SubjectPublicKeyInfo.
std::string PinOf(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (size <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  const bool ok = EVP_Digest(der, size_t(size), digest, &digest_size, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return {};
  unsigned char text[4 * EVP_MAX_MD_SIZE / 3 + 4];
  const int n = EVP_EncodeBlock(text, digest, int(digest_size));
  return "sha256//" + std::string(reinterpret_cast<const char*>(text), size_t(n));
}

// What the chain check found, in the order a user must mend it: trust
// first (nothing else matters without it), then dates, then the name.
struct ChainFindings {
  bool untrusted = false, expired = false, not_yet_valid = false, wrong_name = false;
  int other = X509_V_OK;
};

constexpr int kUntrustedErrors[] = {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
                                    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                                    X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE,
                                    X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                                    X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
                                    X509_V_ERR_CERT_UNTRUSTED,
                                    X509_V_ERR_CERT_REJECTED};

class OpenSslStream : public ByteStream {
 public:
  OpenSslStream(std::unique_ptr<ByteStream> transport, TlsPeer peer, TlsOptions options)
      : transport_(std::move(transport)), peer_(std::move(peer)), options_(std::move(options)) {}

  ~OpenSslStream() override {
    if (ssl_) {
      // close_notify, so the server sees an orderly end; its answer is not
      // waited for.
      if (handshake_done_ && !closed_ && SSL_shutdown(ssl_) >= 0) Flush(100);
      SSL_free(ssl_);  // frees both memory buffers with it
    }
    SSL_CTX_free(ctx_);
  }

  // The handshake and every check; false with the reason in error.
  bool Start(int timeout_ms, std::string& error) {
    const auto started = Steady::now();
    const auto deadline = started + std::chrono::milliseconds(timeout_ms);
    if (!Setup(error)) return false;
    for (;;) {
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl_);
      if (r == 1) break;
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ) {
        if (!Flush(MsLeft(deadline))) return Refuse(TlsRefusal::kClosed, "", error);
        const int got = FillFromTransport(MsLeft(deadline));
        if (got < 0) return Refuse(ClosedReason(), "", error);
        if (got == 0 && Steady::now() >= deadline)
          return Refuse(TlsRefusal::kTimeout, std::to_string(timeout_ms), error);
        continue;
      }
      // Our own alert goes out before the reason is told.
      Flush(100);
      return Refuse(HandshakeFailure(), failure_detail_, error);
    }
    if (!Flush(MsLeft(deadline))) return Refuse(TlsRefusal::kClosed, "", error);
    handshake_done_ = true;
    // A server that asked for a client certificate tells whether it took
    // the one sent (or none) only after the client's part of a TLS 1.3
    // handshake, by ending the connection: wait for that verdict, a few
    // handshake times but at least 250 ms. Only such servers pay for it,
    // once per connection.
    if (cert_asked_) {
      const auto spent = Steady::now() - started;
      const auto verdict = std::min<Steady::time_point>(
          deadline,
          Steady::now() + std::max<Steady::duration>(std::chrono::milliseconds(250), 3 * spent));
      if (!AwaitVerdict(verdict)) return Refuse(ClosedReason(), "", error);
    }
    return true;
  }

  int Receive(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    if (!early_.empty()) {
      const size_t n = std::min(capacity, early_.size());
      std::memcpy(buffer, early_.data(), n);
      early_.erase(early_.begin(), early_.begin() + std::ptrdiff_t(n));
      return int(n);
    }
    if (closed_) return -1;
    const auto deadline = Steady::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer, int(std::min<size_t>(capacity, 1 << 30)));
      if (n > 0) return n;
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) return Close();
      // Records without data (a session ticket, a key update) need no
      // answer but may leave one to send.
      if (!Flush(1000)) return Close();
      const int got = FillFromTransport(MsLeft(deadline));
      if (got < 0) return Close();
      if (got == 0) return 0;
    }
  }

  bool Send(const uint8_t* data, size_t count, int timeout_ms) override {
    if (closed_) return false;
    while (count > 0) {
      ERR_clear_error();
      // A memory buffer takes every record: the wait is in Flush.
      const int n = SSL_write(ssl_, data, int(std::min<size_t>(count, 1 << 30)));
      if (n <= 0) return Lost();
      data += n;
      count -= size_t(n);
    }
    return Flush(timeout_ms) || Lost();
  }

 private:
  bool Setup(std::string& error) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return Refuse(TlsRefusal::kFailed, LibraryError(), error);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    const bool pin_alone = !options_.pins.empty() && options_.ca_file.empty();
    if (!options_.ca_file.empty()) {
      if (SSL_CTX_load_verify_locations(ctx_, options_.ca_file.c_str(), nullptr) != 1)
        return Refuse(TlsRefusal::kBadFile,
                      "the CA file " + options_.ca_file + " cannot be read as PEM certificates",
                      error);
    } else if (!pin_alone) {
      SSL_CTX_set_default_verify_paths(ctx_);
    }
    if (!options_.cert_file.empty()) {
      if (SSL_CTX_use_certificate_chain_file(ctx_, options_.cert_file.c_str()) != 1)
        return Refuse(
            TlsRefusal::kBadFile,
            "the client certificate " + options_.cert_file + " cannot be read as a PEM certificate",
            error);
      const std::string& key = options_.key_file.empty() ? options_.cert_file : options_.key_file;
      // The library refuses a key that does not fit the certificate as it
      // refuses one it cannot read: tell the two apart.
      if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 &&
          !KeyReadable(key))
        return Refuse(TlsRefusal::kBadFile,
                      "the client key " + key + " cannot be read as an unencrypted PEM key", error);
      if (SSL_CTX_check_private_key(ctx_) != 1)
        return Refuse(TlsRefusal::kBadFile,
                      "the client key " + key + " does not belong to " + options_.cert_file, error);
    }
    // The whole check is ours (VerifyServer), so that each refusal can be
    // named; the library's own runs inside it.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx_, &OpenSslStream::VerifyServer, this);
    SSL_CTX_set_cert_cb(ctx_, &OpenSslStream::OnCertificateRequest, this);

    ssl_ = SSL_new(ctx_);
    if (!ssl_) return Refuse(TlsRefusal::kFailed, LibraryError(), error);
    SSL_set_info_callback(ssl_, &OpenSslStream::OnInfo);
    SSL_set_app_data(ssl_, this);
    if (IsIpAddress(peer_.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peer_.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, peer_.host.c_str());
      SSL_set1_host(ssl_, peer_.host.c_str());
    }
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!in_ || !out_) {
      BIO_free(in_);
      BIO_free(out_);
      return Refuse(TlsRefusal::kFailed, LibraryError(), error);
    }
    // An empty input buffer means "more to come", not the end.
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    return true;
  }

  static int VerifyServer(X509_STORE_CTX* store, void* arg) {
    auto* self = static_cast<OpenSslStream*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) return self->Fail(TlsRefusal::kFailed, "the server sent no certificate");
    if (self->options_.pins.empty() || !self->options_.ca_file.empty()) {
      ChainFindings found;
      X509_STORE_CTX_set_app_data(store, &found);
      X509_STORE_CTX_set_verify_cb(store, &OpenSslStream::CollectFinding);
      X509_verify_cert(store);
      if (found.untrusted)
        return self->Fail(TlsRefusal::kUntrusted,
                          self->options_.ca_file.empty()
                              ? "unknown issuer"
                              : "unknown issuer, not from " + self->options_.ca_file);
      if (found.expired) return self->Fail(TlsRefusal::kExpired, "");
      if (found.not_yet_valid) return self->Fail(TlsRefusal::kNotYetValid, "");
      if (found.wrong_name) return self->Fail(TlsRefusal::kWrongName, CertificateName(leaf));
      if (found.other != X509_V_OK)
        return self->Fail(TlsRefusal::kFailed, X509_verify_cert_error_string(found.other));
    }
    if (!self->options_.pins.empty()) {
      const std::string pin = PinOf(leaf);
      if (std::find(self->options_.pins.begin(), self->options_.pins.end(), pin) ==
          self->options_.pins.end())
        return self->Fail(TlsRefusal::kPinMismatch, "");
    }
    return 1;
  }

  static int CollectFinding(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    auto* found = static_cast<ChainFindings*>(X509_STORE_CTX_get_app_data(store));
    const int e = X509_STORE_CTX_get_error(store);
    if (std::find(std::begin(kUntrustedErrors), std::end(kUntrustedErrors), e) !=
        std::end(kUntrustedErrors))
      found->untrusted = true;
    else if (e == X509_V_ERR_CERT_HAS_EXPIRED)
      found->expired = true;
    else if (e == X509_V_ERR_CERT_NOT_YET_VALID)
      found->not_yet_valid = true;
    else if (e == X509_V_ERR_HOSTNAME_MISMATCH || e == X509_V_ERR_IP_ADDRESS_MISMATCH)
      found->wrong_name = true;
    else if (found->other == X509_V_OK)
      found->other = e;
    return 1;  // on, to find every fault; VerifyServer decides
  }

  static int OnCertificateRequest(SSL* ssl, void*) {
    static_cast<OpenSslStream*>(SSL_get_app_data(ssl))->cert_asked_ = true;
    return 1;
  }

  static void OnInfo(const SSL* ssl, int where, int value) {
    if (where & SSL_CB_READ_ALERT)
      static_cast<OpenSslStream*>(SSL_get_app_data(ssl))->alert_ = value & 0xFF;
  }

  // Records the refusal for the handshake's end; 0 stops the handshake.
  int Fail(TlsRefusal refusal, std::string detail) {
    failure_ = refusal;
    failure_detail_ = std::move(detail);
    return 0;
  }

  // Why a handshake that the library ended failed.
  TlsRefusal HandshakeFailure() {
    if (failure_) return *failure_;
    if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_WRONG_VERSION_NUMBER && alert_ < 0) {
      ERR_clear_error();
      return TlsRefusal::kNotTls;
    }
    const std::string library = LibraryError();
    if (alert_ == SSL_AD_PROTOCOL_VERSION ||
        library.find("unsupported protocol") != std::string::npos)
      return TlsRefusal::kOldProtocol;
    if (alert_ >= 0 && cert_asked_) return ClosedReason();
    failure_detail_ =
        alert_ >= 0 ? std::string("the server sent \"") + SSL_alert_desc_string_long(alert_) + "\""
                    : library;
    return TlsRefusal::kFailed;
  }

  // A server that asked for a client certificate and then ended the
  // connection did not take what it got.
  TlsRefusal ClosedReason() const {
    if (!cert_asked_) return TlsRefusal::kClosed;
    return options_.cert_file.empty() ? TlsRefusal::kClientCertAsked
                                      : TlsRefusal::kClientCertRefused;
  }

  // Reads until the server sends data (it took us), ends the connection
  // (it did not) or the time is up (it said nothing against us). Session
  // tickets are no verdict: a server may send them and close at once.
  // False when it ended the connection.
  bool AwaitVerdict(Steady::time_point until) {
    uint8_t buf[4096];
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        early_.insert(early_.end(), buf, buf + n);
        return true;
      }
      if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) return false;
      if (Steady::now() >= until) return true;
      if (FillFromTransport(MsLeft(until)) < 0) return false;
    }
  }

  bool Refuse(TlsRefusal refusal, const std::string& detail, std::string& error) {
    error = TlsRefusalText(refusal, peer_, detail);
    return false;
  }

  // Sends what the library has written; false when the connection failed.
  bool Flush(int timeout_ms) {
    char buf[16384];
    for (int n; (n = BIO_read(out_, buf, sizeof buf)) > 0;)
      if (!transport_->Send(reinterpret_cast<const uint8_t*>(buf), size_t(n), timeout_ms))
        return false;
    return true;
  }

  // Moves what the transport has within timeout_ms into the library: the
  // count, 0 when nothing came, -1 when the connection has ended.
  int FillFromTransport(int timeout_ms) {
    uint8_t buf[16384];
    const int n = transport_->Receive(buf, sizeof buf, timeout_ms);
    if (n > 0) BIO_write(in_, buf, n);
    return n;
  }

  int Close() {
    closed_ = true;
    return -1;
  }
  bool Lost() {
    closed_ = true;
    return false;
  }

  std::unique_ptr<ByteStream> transport_;
  TlsPeer peer_;
  TlsOptions options_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // from the server, owned by ssl_
  BIO* out_ = nullptr;  // to the server, owned by ssl_
  bool handshake_done_ = false, closed_ = false;
  bool cert_asked_ = false;
  int alert_ = -1;
  std::optional<TlsRefusal> failure_;
  std::string failure_detail_;
  std::vector<uint8_t> early_;  // data read while waiting for the verdict
};

}  // namespace

std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const TlsPeer& peer,
                                     const TlsOptions& options, int timeout_ms,
                                     std::string& error) {
  auto stream = std::make_unique<OpenSslStream>(std::move(transport), peer, options);
  if (!stream->Start(timeout_ms, error)) return nullptr;
  return stream;
}

}  // namespace tolvex
