// The TLS side of `mbhost serve`: the server's certificate and key, and the
// CA that client certificates must chain to, loaded once and shared by
// every connection. TLS 1.2 and 1.3 only; for TLS 1.2 only ECDHE key
// exchange with AES-GCM or ChaCha20-Poly1305, so that every session has
// forward secrecy; key exchange over X25519, P-256 or P-384 only, whose
// cost is small and bounded; no renegotiation, no session resumption, no
// compression. OpenSSL underneath; nothing of it shows in this header.

#ifndef MODBUS_SERVER_HOST_TCP_TLS_CONTEXT_H_
#define MODBUS_SERVER_HOST_TCP_TLS_CONTEXT_H_

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace modbus_server::tcp {

// PEM files.
struct TlsFiles {
  std::string certificate;  // the server's certificate, then its chain
  std::string key;          // its private key, not encrypted
  std::string clientCa;     // "": clients are not asked for a certificate
};

class TlsContext {
 public:
  // Loads files. On failure returns nullptr and sets *error, which names
  // the file and what is wrong with it (never anything of a key).
  static std::unique_ptr<TlsContext> Load(const TlsFiles& files,
                                          std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Whether every client must present a certificate that chains to the
  // client CA.
  bool AuthenticatesClients() const { return authenticatesClients_; }
  // OpenSSL's context, for TlsStream. Safe to use from many threads.
  ssl_ctx_st* context() const { return context_; }

 private:
  TlsContext(ssl_ctx_st* context, bool authenticatesClients)
      : context_(context), authenticatesClients_(authenticatesClients) {}

  ssl_ctx_st* const context_;
  const bool authenticatesClients_;
};

// The reason of the oldest error in this thread's OpenSSL error queue, or
// fallback when there is none; clears the queue.
std::string TakeTlsError(const std::string& fallback);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_TLS_CONTEXT_H_
