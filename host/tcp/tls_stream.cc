#include "host/tcp/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <new>

namespace modbus_server::tcp {
namespace {

// How much of the transport's bytes go to OpenSSL at a time.
constexpr size_t kFeedBytes = 4096;

SSL* NewSsl(const TlsContext& context) {
  SSL* ssl = SSL_new(context.context());
  if (ssl == nullptr) throw std::bad_alloc();
  return ssl;
}

BIO* NewMemoryBio() {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) throw std::bad_alloc();
  // Empty means "more later", not the end of the stream.
  BIO_set_mem_eof_return(bio, -1);
  return bio;
}

std::string TransportEnd(StreamStatus status, const ByteStream& transport) {
  return status == StreamStatus::kError ? "dropped: " + transport.LastError()
                                        : "connection closed";
}

}  // namespace

TlsStream::TlsStream(const TlsContext& context, ByteStream& transport)
    : transport_(transport), ssl_(NewSsl(context)) {
  try {
    in_ = NewMemoryBio();
    out_ = NewMemoryBio();
  } catch (const std::bad_alloc&) {
    BIO_free(in_);
    SSL_free(ssl_);
    throw;
  }
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() {
  if (sound_ && SSL_shutdown(ssl_) >= 0) Flush();
  SSL_free(ssl_);
  ERR_clear_error();
}

TlsStream::HandshakeStatus TlsStream::Handshake(std::string* error) {
  for (;;) {
    // SSL_get_error reads the thread's error queue, which must hold nothing
    // from before the call that it explains: an error left there by
    // anything else (a certificate role that did not parse, say) would make
    // a call that only wants more bytes look failed.
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    // What OpenSSL answered goes out first, an alert on failure included.
    const SendResult sent = Flush();
    if (result == 1) {
      if (sent != SendResult::kSent) {
        *error = "TLS handshake: connection closed";
        return HandshakeStatus::kFailed;
      }
      sound_ = true;
      return HandshakeStatus::kDone;
    }
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
      *error = "TLS handshake failed: " + TakeTlsError("connection closed");
      if (const long verify = SSL_get_verify_result(ssl_);
          verify != X509_V_OK) {
        *error +=
            " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
      }
      return HandshakeStatus::kFailed;
    }
    const StreamStatus fed = Feed();
    if (fed == StreamStatus::kWouldBlock) return HandshakeStatus::kWantBytes;
    if (fed != StreamStatus::kBytes) {
      *error = "TLS handshake " + TransportEnd(fed, transport_);
      return HandshakeStatus::kFailed;
    }
  }
}

std::string TlsStream::Summary() const {
  return std::string(SSL_get_version(ssl_)) + " " +
         SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_));
}

CertificateRole TlsStream::PeerRole() const {
  return RoleOf(SSL_get0_peer_certificate(ssl_));
}

bool TlsStream::HoldsInput() const {
  return BIO_ctrl_pending(in_) > 0 || SSL_has_pending(ssl_) == 1;
}

StreamStatus TlsStream::Receive(std::span<uint8_t> room, size_t* received) {
  for (;;) {
    ERR_clear_error();  // for SSL_get_error, as in Handshake
    const int result = SSL_read_ex(ssl_, room.data(), room.size(), received);
    // Reading may have made OpenSSL answer: a key update, an alert.
    const SendResult sent = Flush();
    if (result == 1) return StreamStatus::kBytes;
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ: break;
      case SSL_ERROR_ZERO_RETURN:
        sound_ = false;  // the client's closing alert
        return StreamStatus::kClosed;
      default:
        sound_ = false;
        lastError_ = "TLS: " + TakeTlsError("connection closed");
        return StreamStatus::kError;
    }
    if (sent != SendResult::kSent) return StreamStatus::kClosed;
    if (const StreamStatus fed = Feed(); fed != StreamStatus::kBytes) {
      lastError_ = transport_.LastError();
      return fed;
    }
  }
}

SendResult TlsStream::Send(std::span<const uint8_t> bytes) {
  size_t written = 0;
  // A memory BIO takes every byte at once.
  if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
    sound_ = false;
    ERR_clear_error();
    return SendResult::kGone;
  }
  return Flush();
}

SendResult TlsStream::Flush() {
  char* data = nullptr;
  const long pending = BIO_get_mem_data(out_, &data);
  if (pending <= 0) return SendResult::kSent;
  const SendResult result = transport_.Send(
      {reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(pending)});
  (void)BIO_reset(out_);
  if (result != SendResult::kSent) sound_ = false;
  return result;
}

StreamStatus TlsStream::Feed() {
  uint8_t bytes[kFeedBytes];
  size_t received = 0;
  const StreamStatus status = transport_.Receive(bytes, &received);
  if (status != StreamStatus::kBytes) return status;
  size_t taken = 0;
  if (BIO_write_ex(in_, bytes, received, &taken) != 1 || taken != received) {
    throw std::bad_alloc();
  }
  return StreamStatus::kBytes;
}

}  // namespace modbus_server::tcp
