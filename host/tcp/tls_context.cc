#include "host/tcp/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <system_error>

namespace modbus_server::tcp {
namespace {

// TLS 1.2's suites: ECDHE only, with an AEAD cipher. TLS 1.3's own suites
// all qualify and stay at OpenSSL's choice.
constexpr const char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";
// The key-exchange groups of both versions, each cheap for the server.
// With a finite-field group (TLS 1.3's ffdhe8192 costs some hundred times
// an X25519 exchange) or a larger curve, a client replaying one hello would
// cost the server far more than it costs the client.
constexpr const char kGroups[] = "X25519:P-256:P-384";
// At least 112 bits of security: RSA and DH keys of 2048 bits or more, no
// SHA-1 signatures.
constexpr int kSecurityLevel = 2;

// A key file that asks for a password is refused rather than prompted for.
int NoPassword(char*, int, int, void*) { return -1; }

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPointer = std::unique_ptr<SSL_CTX, ContextDeleter>;

bool Fail(const std::string& what, std::string* error) {
  *error = what + ": " + TakeTlsError("unknown error");
  return false;
}

bool SetUp(SSL_CTX* context, std::string* error) {
  SSL_CTX_set_security_level(context, kSecurityLevel);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
      SSL_CTX_set1_groups_list(context, kGroups) != 1 ||
      SSL_CTX_set_num_tickets(context, 0) != 1) {
    return Fail("cannot set up TLS", error);
  }
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                                   SSL_OP_NO_COMPRESSION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // An idle connection gives its record buffers back.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_default_passwd_cb(context, NoPassword);
  return true;
}

bool LoadIdentity(SSL_CTX* context, const TlsFiles& files, std::string* error) {
  if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) !=
      1) {
    return Fail("--tls-cert " + files.certificate, error);
  }
  const bool loaded = SSL_CTX_use_PrivateKey_file(context, files.key.c_str(),
                                                  SSL_FILETYPE_PEM) == 1;
  const bool mismatch =
      ERR_GET_REASON(ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH;
  if (mismatch || (loaded && SSL_CTX_check_private_key(context) != 1)) {
    ERR_clear_error();
    *error = "--tls-key " + files.key + ": not the key of --tls-cert " +
             files.certificate;
    return false;
  }
  if (!loaded &&
      ERR_GET_REASON(ERR_peek_error()) == ERR_R_INTERRUPTED_OR_CANCELLED) {
    // The password callback refused: the key is encrypted.
    ERR_clear_error();
    *error = "--tls-key " + files.key +
             ": the key is encrypted; serve asks for no password, give it "
             "the key unencrypted";
    return false;
  }
  if (!loaded) return Fail("--tls-key " + files.key, error);
  return true;
}

bool LoadClientCa(SSL_CTX* context, const std::string& file,
                  std::string* error) {
  const std::string what = "--tls-client-ca " + file;
  if (SSL_CTX_load_verify_locations(context, file.c_str(), nullptr) != 1) {
    return Fail(what, error);
  }
  // The CA names that the server's certificate request lists.
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(file.c_str());
  if (names == nullptr) {
    return Fail(what, error);
  }
  SSL_CTX_set_client_CA_list(context, names);
  SSL_CTX_set_verify(context,
                     SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT |
                         SSL_VERIFY_CLIENT_ONCE,
                     nullptr);
  return true;
}

}  // namespace

std::string TakeTlsError(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  std::string text = fallback;
  if (code != 0) {
    if (ERR_SYSTEM_ERROR(code)) {
      text = std::generic_category().message(ERR_GET_REASON(code));
    } else if (const char* reason = ERR_reason_error_string(code);
               reason != nullptr) {
      text = reason;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text = buffer;
    }
  }
  ERR_clear_error();
  return text;
}

std::unique_ptr<TlsContext> TlsContext::Load(const TlsFiles& files,
                                             std::string* error) {
  // OpenSSL reads no configuration file: what the command line asks for is
  // all that applies, the same on every system.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    Fail("cannot start OpenSSL", error);
    return nullptr;
  }
  ContextPointer context(SSL_CTX_new(TLS_server_method()));
  if (context == nullptr) {
    Fail("cannot set up TLS", error);
    return nullptr;
  }
  if (!SetUp(context.get(), error) ||
      !LoadIdentity(context.get(), files, error) ||
      (!files.clientCa.empty() &&
       !LoadClientCa(context.get(), files.clientCa, error))) {
    return nullptr;
  }
  return std::unique_ptr<TlsContext>(
      new TlsContext(context.release(), !files.clientCa.empty()));
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace modbus_server::tcp
