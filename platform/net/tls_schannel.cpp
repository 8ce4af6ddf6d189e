// TLS over a device server's connection with Windows' own SChannel (SSPI).
// The server's certificate is checked by the system's chain engine and SSL
// policy, against the ca file's certificates or the system's trust store;
// PEM files are read through CryptoAPI. SChannel works on buffers, and this
// file carries them over the plain stream, so the waiting stays the
// stream's own.
#define SECURITY_WIN32
// In this order: each needs the types of those before it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/net/tls_channel.h"

#ifndef SP_PROT_TLS1_3_CLIENT
#define SP_PROT_TLS1_3_CLIENT 0x00002000
#endif
#ifndef SECBUFFER_ALERT
#define SECBUFFER_ALERT 17
#endif
// The SSL policy's flags, from wininet.h, which this file needs no more of.
#ifndef SECURITY_FLAG_IGNORE_REVOCATION
#define SECURITY_FLAG_IGNORE_REVOCATION 0x00000080
#endif
#ifndef SECURITY_FLAG_IGNORE_UNKNOWN_CA
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#endif
#ifndef SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000
#endif

namespace tolvex {
namespace {

using Steady = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

int MsLeft(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  return int(std::max<int64_t>(0, left.count()));
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

std::wstring Wide(const std::string& text) {
  std::wstring out;
  for (char c : text) out += wchar_t(static_cast<unsigned char>(c));
  return out;
}

// ---- PEM files through CryptoAPI --------------------------------------

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The DER bytes of each PEM block whose label is one of labels.
std::vector<Bytes> PemBlocks(const std::string& text, std::initializer_list<const char*> labels) {
  std::vector<Bytes> blocks;
  for (const char* label : labels) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const std::string end = std::string("-----END ") + label + "-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
      const size_t stop = text.find(end, at);
      if (stop == std::string::npos) break;
      const std::string block = text.substr(at, stop + end.size() - at);
      DWORD size = 0;
      if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr))
        continue;
      Bytes der(size);
      if (CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                               der.data(), &size, nullptr, nullptr)) {
        der.resize(size);
        blocks.push_back(std::move(der));
      }
    }
  }
  return blocks;
}

// A memory store with the file's certificates; nullptr when it holds none.
HCERTSTORE LoadCertificates(const std::string& path, PCCERT_CONTEXT* first = nullptr) {
  const auto text = ReadWhole(path);
  if (!text) return nullptr;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) return nullptr;
  int count = 0;
  for (const Bytes& der : PemBlocks(*text, {"CERTIFICATE"})) {
    PCCERT_CONTEXT added = nullptr;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                         CERT_STORE_ADD_ALWAYS, first && !count ? &added : nullptr))
      ++count;
    if (added) *first = added;
  }
  if (count == 0) {
    CertCloseStore(store, 0);
    return nullptr;
  }
  return store;
}

// An RSA key's PRIVATEKEYBLOB from a PEM key (PKCS#8 or PKCS#1).
std::optional<Bytes> RsaKeyBlob(const std::string& path) {
  const auto text = ReadWhole(path);
  if (!text) return std::nullopt;
  const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  const auto decode = [&](LPCSTR type, const BYTE* data, DWORD size) -> std::optional<Bytes> {
    DWORD out = 0;
    if (!CryptDecodeObjectEx(encoding, type, data, size, 0, nullptr, nullptr, &out))
      return std::nullopt;
    Bytes blob(out);
    if (!CryptDecodeObjectEx(encoding, type, data, size, 0, nullptr, blob.data(), &out))
      return std::nullopt;
    blob.resize(out);
    return blob;
  };
  for (const Bytes& der : PemBlocks(*text, {"RSA PRIVATE KEY"}))
    if (auto blob = decode(PKCS_RSA_PRIVATE_KEY, der.data(), DWORD(der.size()))) return blob;
  for (const Bytes& der : PemBlocks(*text, {"PRIVATE KEY"})) {
    if (auto info = decode(PKCS_PRIVATE_KEY_INFO, der.data(), DWORD(der.size()))) {
      const auto* key = reinterpret_cast<const CRYPT_PRIVATE_KEY_INFO*>(info->data());
      if (auto blob = decode(PKCS_RSA_PRIVATE_KEY, key->PrivateKey.pbData, key->PrivateKey.cbData))
        return blob;
      continue;
    }
    // Where the system has no decoder of the PKCS #8 wrapper (Wine), its
    // parts by the generic ones: the third is the key's octet string.
    auto parts = decode(X509_SEQUENCE_OF_ANY, der.data(), DWORD(der.size()));
    if (!parts) continue;
    const auto* seq = reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(parts->data());
    if (seq->cValue < 3) continue;
    auto octets = decode(X509_OCTET_STRING, seq->rgValue[2].pbData, seq->rgValue[2].cbData);
    if (!octets) continue;
    const auto* inner = reinterpret_cast<const CRYPT_DATA_BLOB*>(octets->data());
    if (auto blob = decode(PKCS_RSA_PRIVATE_KEY, inner->pbData, inner->cbData)) return blob;
  }
  return std::nullopt;
}

// The client certificate with its key in a key container of its own, made
// for this connection and deleted with it.
class ClientIdentity {
 public:
  ~ClientIdentity() {
    if (cert_) CertFreeCertificateContext(cert_);
    if (store_) CertCloseStore(store_, 0);
    if (!container_.empty()) {
      HCRYPTPROV gone = 0;
      CryptAcquireContextW(&gone, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                           CRYPT_DELETEKEYSET);
    }
  }

  // false with why in error.
  bool Load(const TlsOptions& o, std::string& error) {
    store_ = LoadCertificates(o.cert_file, &cert_);
    if (!store_ || !cert_) {
      error = "the client certificate " + o.cert_file + " cannot be read as a PEM certificate";
      return false;
    }
    const std::string& key_file = o.key_file.empty() ? o.cert_file : o.key_file;
    const auto blob = RsaKeyBlob(key_file);
    if (!blob) {
      error = "the client key " + key_file + " cannot be read as an unencrypted PEM RSA key";
      return false;
    }
    container_ = L"tolvex-client-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64());
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    // Exportable: SChannel takes the key out of the container to use it.
    const bool ok =
        CryptAcquireContextW(&prov, container_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                             CRYPT_NEWKEYSET) &&
        CryptImportKey(prov, blob->data(), DWORD(blob->size()), 0, CRYPT_EXPORTABLE, &key);
    if (key) CryptDestroyKey(key);
    if (prov) CryptReleaseContext(prov, 0);
    if (!ok) {
      error = "the client key " + key_file + " cannot be taken by the system (" +
              Hex(GetLastError()) + ")";
      return false;
    }
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container_.data();
    info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(cert_, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
      error = "the client key " + key_file + " cannot be joined to its certificate";
      return false;
    }
    return true;
  }
  PCCERT_CONTEXT Cert() const { return cert_; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
  std::wstring container_;
};

// ---- the server's certificate -----------------------------------------

std::string PinOf(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  CERT_PUBLIC_KEY_INFO* info = &cert->pCertInfo->SubjectPublicKeyInfo;
  if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, nullptr, &size)) return {};
  Bytes der(size);
  if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, der.data(), &size))
    return {};
  BYTE digest[32];
  DWORD digest_size = sizeof digest;
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, der.data(), size, digest, &digest_size))
    return {};
  char text[64];
  DWORD text_size = sizeof text;
  if (!CryptBinaryToStringA(digest, digest_size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text,
                            &text_size))
    return {};
  return "sha256//" + std::string(text, text_size);
}

std::string CertificateName(PCCERT_CONTEXT cert) {
  char name[256] = {};
  CertGetNameStringA(cert, CERT_NAME_DNS_TYPE, 0, nullptr, name, sizeof name);
  std::string text = name;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return text.empty() ? "a certificate without a name" : text;
}

// The host's address bytes when it is an IP address.
std::optional<Bytes> AddressBytes(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return Bytes(reinterpret_cast<uint8_t*>(&v4), reinterpret_cast<uint8_t*>(&v4) + 4);
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return Bytes(reinterpret_cast<uint8_t*>(&v6), reinterpret_cast<uint8_t*>(&v6) + 16);
  return std::nullopt;
}

// An address is matched against the certificate's IP address names, read
// by the system's decoder.
bool CertificateHasAddress(PCCERT_CONTEXT cert, const Bytes& address) {
  const CERT_EXTENSION* ext = CertFindExtension(
      szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == address.size() &&
            std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  LocalFree(names);
  return found;
}

struct Verdict {
  std::optional<TlsRefusal> refusal;
  std::string detail;
};

// The chain against ca (or the system's store), the dates, then the name.
Verdict CheckChain(PCCERT_CONTEXT cert, const TlsPeer& peer, const TlsOptions& o) {
  HCERTSTORE ca = nullptr;
  if (!o.ca_file.empty()) {
    ca = LoadCertificates(o.ca_file);
    if (!ca)
      return {TlsRefusal::kBadFile,
              "the CA file " + o.ca_file + " cannot be read as PEM certificates"};
  }
  // The chain may use the server's own intermediates and the ca file's.
  HCERTSTORE more = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (cert->hCertStore) CertAddStoreToCollection(more, cert->hCertStore, 0, 0);
  if (ca) CertAddStoreToCollection(more, ca, 0, 0);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  Verdict v;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, more, &para, 0, nullptr, &chain)) {
    v = {TlsRefusal::kFailed, "the system cannot build the certificate chain"};
  } else {
    DWORD status = chain->TrustStatus.dwErrorStatus;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    const bool root_in_ca =
        ca && CertFindCertificateInStore(ca, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root,
                                         nullptr) != nullptr;
    // With a ca file its certificates alone are trusted: the system's
    // roots do not count, and the ca's own need no system trust.
    if (root_in_ca) status &= ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT);
    const bool untrusted = (ca && !root_in_ca) ||
                           (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN));
    status &= ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (untrusted) {
      v = {TlsRefusal::kUntrusted,
           ca ? "unknown issuer, not from " + o.ca_file : std::string("unknown issuer")};
    } else if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
      v.refusal = CertVerifyTimeValidity(nullptr, cert->pCertInfo) < 0 ? TlsRefusal::kNotYetValid
                                                                       : TlsRefusal::kExpired;
    } else if (status != CERT_TRUST_NO_ERROR) {
      v = {TlsRefusal::kFailed, "the certificate chain is not valid (" + Hex(status) + ")"};
    } else if (const auto address = AddressBytes(peer.host)) {
      if (!CertificateHasAddress(cert, *address))
        v = {TlsRefusal::kWrongName, CertificateName(cert)};
    } else {
      // The name by the system's SSL policy; trust and dates are settled.
      std::wstring host = Wide(peer.host);
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                      SECURITY_FLAG_IGNORE_REVOCATION;
      ssl.pwszServerName = host.data();
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS result{};
      result.cbSize = sizeof result;
      if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result))
        v = {TlsRefusal::kFailed, "the system cannot check the certificate's name"};
      else if (result.dwError == DWORD(CERT_E_CN_NO_MATCH))
        v = {TlsRefusal::kWrongName, CertificateName(cert)};
      else if (result.dwError != 0)
        v = {TlsRefusal::kFailed, "the certificate is refused (" + Hex(result.dwError) + ")"};
    }
    CertFreeCertificateChain(chain);
  }
  CertCloseStore(more, 0);
  if (ca) CertCloseStore(ca, 0);
  return v;
}

// ---- the stream ---------------------------------------------------------

class SchannelStream : public ByteStream {
 public:
  SchannelStream(std::unique_ptr<ByteStream> transport, TlsPeer peer, TlsOptions options)
      : transport_(std::move(transport)), peer_(std::move(peer)), options_(std::move(options)) {}

  ~SchannelStream() override {
    if (have_context_) {
      if (handshake_done_ && !closed_) SendCloseNotify();
      DeleteSecurityContext(&context_);
    }
    if (have_credentials_) FreeCredentialsHandle(&credentials_);
  }

  bool Start(int timeout_ms, std::string& error) {
    const auto started = Steady::now();
    const auto deadline = started + std::chrono::milliseconds(timeout_ms);
    timeout_ms_ = timeout_ms;
    if (!options_.cert_file.empty() && !client_.Load(options_, error))
      return Refuse(TlsRefusal::kBadFile, error, error);
    if (!AcquireCredentials(error)) return false;
    const auto step = Handshake(deadline, true);
    if (step) return Refuse(step->refusal.value_or(TlsRefusal::kFailed), step->detail, error);
    handshake_done_ = true;
    PCCERT_CONTEXT cert = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK ||
        !cert)
      return Refuse(TlsRefusal::kFailed, "the server sent no certificate", error);
    Verdict v;
    if (options_.pins.empty() || !options_.ca_file.empty()) v = CheckChain(cert, peer_, options_);
    if (!v.refusal && !options_.pins.empty() &&
        std::find(options_.pins.begin(), options_.pins.end(), PinOf(cert)) == options_.pins.end())
      v.refusal = TlsRefusal::kPinMismatch;
    CertFreeCertificateContext(cert);
    if (v.refusal) return Refuse(*v.refusal, v.detail, error);
    QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    // A server that asked for a client certificate ends the connection
    // after the handshake when it does not take what it got (TLS 1.3): wait
    // for that verdict, a few handshake times but at least 250 ms.
    if (cert_asked_) {
      const auto verdict = std::min<Steady::time_point>(
          deadline, Steady::now() + std::max<Steady::duration>(std::chrono::milliseconds(250),
                                                               3 * (Steady::now() - started)));
      while (plain_.empty() && !closed_ && Steady::now() < verdict) Pump(MsLeft(verdict));
      if (closed_) return Refuse(ClosedReason(), "", error);
    }
    return true;
  }

  int Receive(uint8_t* buffer, size_t capacity, int timeout_ms) override {
    const auto deadline = Steady::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    for (bool first = true; plain_.empty(); first = false) {
      if (closed_) return -1;
      if (!first && Steady::now() >= deadline) return 0;
      if (Pump(MsLeft(deadline)) == 0 && plain_.empty()) return 0;
    }
    const size_t n = std::min(capacity, plain_.size());
    std::memcpy(buffer, plain_.data(), n);
    plain_.erase(plain_.begin(), plain_.begin() + std::ptrdiff_t(n));
    return int(n);
  }

  bool Send(const uint8_t* data, size_t count, int timeout_ms) override {
    while (count > 0 && !closed_) {
      const size_t part = std::min<size_t>(count, sizes_.cbMaximumMessage);
      Bytes record(sizes_.cbHeader + part + sizes_.cbTrailer);
      std::memcpy(record.data() + sizes_.cbHeader, data, part);
      SecBuffer b[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {DWORD(part), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + part},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return Lost();
      const size_t size = b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer;
      if (!transport_->Send(record.data(), size, timeout_ms)) return Lost();
      data += part;
      count -= part;
    }
    return count == 0;
  }

 private:
  bool AcquireCredentials(std::string& error) {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    // The certificate is checked here, after the handshake, so that each
    // refusal can be named; no client certificate but the one given.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    PCCERT_CONTEXT certs[1] = {client_.Cert()};
    if (certs[0]) {
      cred.cCreds = 1;
      cred.paCred = certs;
    }
    // TLS 1.3 where the system has it; systems that refuse to hear of it
    // in this form get TLS 1.2 alone.
    SECURITY_STATUS s = SEC_E_UNSUPPORTED_FUNCTION;
    for (DWORD protocols :
         {DWORD(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT), DWORD(SP_PROT_TLS1_2_CLIENT)}) {
      cred.grbitEnabledProtocols = protocols;
      TimeStamp expiry;
      s = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                    nullptr, &cred, nullptr, nullptr, &credentials_, &expiry);
      if (s == SEC_E_OK) break;
    }
    if (s != SEC_E_OK) {
      const bool key = s == SEC_E_NO_CREDENTIALS || s == SEC_E_UNKNOWN_CREDENTIALS;
      return Refuse(
          key ? TlsRefusal::kBadFile : TlsRefusal::kFailed,
          key ? "the system does not take the client certificate and key (" + Hex(DWORD(s)) + ")"
              : "the system's TLS cannot start (" + Hex(DWORD(s)) + ")",
          error);
    }
    have_credentials_ = true;
    return true;
  }

  // The handshake's exchange until SChannel has a context; nullopt when it
  // has, else the reason. initial: the first call, with no context yet.
  std::optional<Verdict> Handshake(Steady::time_point deadline, bool initial) {
    const std::string target = peer_.host;
    DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    if (!options_.cert_file.empty() || cert_asked_) flags |= ISC_REQ_USE_SUPPLIED_CREDS;
    bool need_input = !initial && incoming_.empty();
    for (;;) {
      if (need_input) {
        const int got = Fill(MsLeft(deadline));
        if (got < 0) return Verdict{ClosedReason(), ""};
        if (got == 0 && Steady::now() >= deadline)
          return Verdict{TlsRefusal::kTimeout, std::to_string(timeout_ms_)};
        if (got == 0) continue;
      }
      SecBuffer in[2] = {{DWORD(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
      SecBufferDesc out_desc{SECBUFFER_VERSION, 2, out};
      DWORD got_flags = 0;
      const bool first = initial && !have_context_;
      const SECURITY_STATUS s = InitializeSecurityContextA(
          &credentials_, first ? nullptr : &context_, const_cast<char*>(target.c_str()), flags, 0,
          0, first ? nullptr : &in_desc, 0, &context_, &out_desc, &got_flags, nullptr);
      if (first && (s == SEC_I_CONTINUE_NEEDED || s == SEC_E_OK)) have_context_ = true;
      // What SChannel wrote goes out, an alert with a failure included.
      bool sent = true;
      for (SecBuffer& b : out) {
        if (b.pvBuffer && b.cbBuffer)
          sent =
              transport_->Send(static_cast<uint8_t*>(b.pvBuffer), b.cbBuffer, MsLeft(deadline)) &&
              sent;
        if (b.pvBuffer) FreeContextBuffer(b.pvBuffer);
      }
      if (s == SEC_E_INCOMPLETE_MESSAGE) {
        need_input = true;
        continue;
      }
      if (s == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The server asks for a client certificate: go on with the one
        // given, or none, and let the server decide.
        cert_asked_ = true;
        flags |= ISC_REQ_USE_SUPPLIED_CREDS;
        need_input = false;
        continue;
      }
      if (!first) KeepExtra(in[1]);
      if (!sent) return Verdict{ClosedReason(), ""};
      if (s == SEC_E_OK) return std::nullopt;
      if (s == SEC_I_CONTINUE_NEEDED) {
        need_input = incoming_.empty();
        continue;
      }
      if (s == SEC_E_UNSUPPORTED_FUNCTION || s == SEC_E_ALGORITHM_MISMATCH)
        return Verdict{TlsRefusal::kOldProtocol, ""};
      if (cert_asked_) return Verdict{ClosedReason(), ""};
      return Verdict{TlsRefusal::kFailed, "SChannel says " + Hex(DWORD(s))};
    }
  }

  // The unread tail SChannel leaves in an extra buffer stays for the next
  // call; without one, all input was taken.
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
        extra.cbBuffer <= incoming_.size())
      incoming_.erase(incoming_.begin(), incoming_.end() - std::ptrdiff_t(extra.cbBuffer));
    else
      incoming_.clear();
  }

  // Decrypts what has come; waits up to timeout_ms for more when a record
  // is not whole. The count of bytes received, 0 when none, -1 when closed.
  int Pump(int timeout_ms) {
    int got = 0;
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!incoming_.empty()) {
        SecBuffer b[4] = {{DWORD(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        const SECURITY_STATUS s = DecryptMessage(&context_, &desc, 0, nullptr);
        if (s == SEC_E_OK || s == SEC_I_RENEGOTIATE || s == SEC_I_CONTEXT_EXPIRED) {
          Bytes extra;
          for (const SecBuffer& x : b) {
            if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
              plain_.insert(plain_.end(), static_cast<uint8_t*>(x.pvBuffer),
                            static_cast<uint8_t*>(x.pvBuffer) + x.cbBuffer);
            if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer)
              extra.assign(static_cast<uint8_t*>(x.pvBuffer),
                           static_cast<uint8_t*>(x.pvBuffer) + x.cbBuffer);
          }
          incoming_ = std::move(extra);
          if (s == SEC_I_CONTEXT_EXPIRED) return Close();  // close_notify
          // Post-handshake messages (TLS 1.3 session tickets) go back
          // through the handshake call.
          if (s == SEC_I_RENEGOTIATE && Handshake(deadline, false)) return Close();
          if (!plain_.empty()) return got + 1;
          continue;
        }
        if (s != SEC_E_INCOMPLETE_MESSAGE) return Close();
      }
      const int n = Fill(MsLeft(deadline));
      if (n < 0) return Close();
      if (n == 0) return got;
      got += n;
    }
  }

  int Fill(int timeout_ms) {
    uint8_t buf[16384];
    const int n = transport_->Receive(buf, sizeof buf, timeout_ms);
    if (n > 0) incoming_.insert(incoming_.end(), buf, buf + n);
    return n;
  }

  void SendCloseNotify() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc token_desc{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&context_, &token_desc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    DWORD got_flags = 0;
    const DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    InitializeSecurityContextA(&credentials_, &context_, const_cast<char*>(peer_.host.c_str()),
                               flags, 0, 0, nullptr, 0, &context_, &out_desc, &got_flags, nullptr);
    if (out.pvBuffer) {
      transport_->Send(static_cast<uint8_t*>(out.pvBuffer), out.cbBuffer, 100);
      FreeContextBuffer(out.pvBuffer);
    }
  }

  TlsRefusal ClosedReason() const {
    if (!cert_asked_) return TlsRefusal::kClosed;
    return options_.cert_file.empty() ? TlsRefusal::kClientCertAsked
                                      : TlsRefusal::kClientCertRefused;
  }

  bool Refuse(TlsRefusal refusal, const std::string& detail, std::string& error) {
    error = TlsRefusalText(refusal, peer_, detail);
    return false;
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
  ClientIdentity client_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool have_credentials_ = false, have_context_ = false;
  int timeout_ms_ = 0;
  bool handshake_done_ = false, closed_ = false, cert_asked_ = false;
  SecPkgContext_StreamSizes sizes_{};
  Bytes incoming_;  // from the server, not yet taken by SChannel
  Bytes plain_;     // decrypted, not yet read
};

}  // namespace

std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> transport, const TlsPeer& peer,
                                     const TlsOptions& options, int timeout_ms,
                                     std::string& error) {
  auto stream = std::make_unique<SchannelStream>(std::move(transport), peer, options);
  if (!stream->Start(timeout_ms, error)) return nullptr;
  return stream;
}

}  // namespace tolvex
