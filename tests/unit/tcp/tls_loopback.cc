/*
 * Plays the TLS client inside the server's own calls, with no second thread. Receive steps the
 * client when nothing is queued, then copies from pending_; Send fills in_ and, once the handshake
 * is done, decrypts at once. What the client writes lands in out_, and TakeOutput moves it to
 * pending_, where pendingAt_ marks how far the server has read. The first failure stays in
 * failure_ and stops further steps, but bytes already queued still go out.
 */
#include "tls_loopback.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace modbus_server::tcp::testing {
namespace {

// OpenSSL's error queue is the thread's, and the server's TlsStream reads
// its own errors from it, some after sending (to the client, here): what
// the client adds to it goes again before the server looks.
class ClientErrors {
 public:
  ClientErrors() { ERR_set_mark(); }
  ~ClientErrors() { ERR_pop_to_mark(); }
  ClientErrors(const ClientErrors&) = delete;
  ClientErrors& operator=(const ClientErrors&) = delete;
};

std::string LatestReason() {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  return reason != nullptr ? reason : "no reason given";
}

BIO* NewMemoryBio() {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) throw std::bad_alloc();
  // An empty BIO then asks for a retry rather than reporting an end, so SSL_get_error says
  // SSL_ERROR_WANT_READ, which Step and Drain take as a pause.
  BIO_set_mem_eof_return(bio, -1);
  return bio;
}

SSL* NewClient(SSL_CTX* context, int version) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) throw std::bad_alloc();
  if (version != 0 && (SSL_set_min_proto_version(ssl, version) != 1 ||
                       SSL_set_max_proto_version(ssl, version) != 1)) {
    // This throw leaves the TlsLoopback constructor, whose destructor then doesn't run, so the SSL
    // has to be freed here.
    SSL_free(ssl);
    throw std::invalid_argument("TLS loopback: no such version");
  }
  SSL_set_connect_state(ssl);
  return ssl;
}

}  // namespace

ClientContext MakeClientContext(const Identity& serverCa,
                                const Identity* client) {
  ClientContext context(SSL_CTX_new(TLS_client_method()));
  if (context == nullptr ||
      X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()),
                          serverCa.certificate.get()) != 1 ||
      (client != nullptr &&
       (SSL_CTX_use_certificate(context.get(), client->certificate.get()) !=
            1 ||
        SSL_CTX_use_PrivateKey(context.get(), client->key.get()) != 1))) {
    throw std::runtime_error("TLS loopback: no client context");
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  return context;
}

TlsLoopback::TlsLoopback(SSL_CTX* context, ClientScript script)
    : script_(std::move(script)), ssl_(NewClient(context, script_.version)) {
  in_ = NewMemoryBio();
  out_ = NewMemoryBio();
  SSL_set_bio(ssl_, in_, out_);
}

TlsLoopback::~TlsLoopback() { SSL_free(ssl_); }

StreamStatus TlsLoopback::Receive(std::span<uint8_t> room, size_t* received) {
  if (pendingAt_ == pending_.size()) Step();
  // delivered_ never passes cutAfterBytes, so the subtraction can't wrap: with a cut at 29 and 20
  // bytes delivered, 9 remain, and after those the count is 0.
  size_t count = std::min({room.size(), pending_.size() - pendingAt_,
                           script_.cutAfterBytes - delivered_});
  if (script_.mostBytesPerReceive != 0) {
    count = std::min(count, script_.mostBytesPerReceive);
  }
  // A client waiting for the server also ends here: in one thread, nothing more could arrive
  // during this call.
  if (count == 0) return StreamStatus::kClosed;
  std::memcpy(room.data(), pending_.data() + pendingAt_, count);
  pendingAt_ += count;
  delivered_ += count;
  *received = count;
  return StreamStatus::kBytes;
}

SendResult TlsLoopback::Send(std::span<const uint8_t> bytes) {
  const ClientErrors errors;
  size_t taken = 0;
  if (BIO_write_ex(in_, bytes.data(), bytes.size(), &taken) != 1 ||
      taken != bytes.size()) {
    throw std::bad_alloc();
  }
  // Before the handshake is done the bytes just wait in in_, for SSL_do_handshake to read in the
  // next Step.
  if (SSL_is_init_finished(ssl_) && failure_.empty()) Drain();
  return SendResult::kSent;
}

void TlsLoopback::Step() {
  const ClientErrors errors;
  if (!failure_.empty()) return;
  if (!SSL_is_init_finished(ssl_)) {
    const int result = SSL_do_handshake(ssl_);
    // Taken before the result is looked at, so that an alert from a failed handshake still reaches
    // the server.
    TakeOutput();
    if (result != 1) {
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        Fail("handshake failed: " + LatestReason());
      }
      return;
    }
    Drain();
  }
  if (written_ < script_.plaintext.size()) {
    WriteNextRecord();
  } else if (script_.closeNotify && !SSL_get_shutdown(ssl_)) {
    SSL_shutdown(ssl_);
    TakeOutput();
  }
}

void TlsLoopback::WriteNextRecord() {
  const std::vector<size_t>& sizes = script_.recordSizes;
  // The sizes repeat until the plaintext is used up: {2, 3, 5} cuts 12 bytes into 2, 3, 5 and 2.
  const size_t size = std::min(sizes[nextRecord_++ % sizes.size()],
                               script_.plaintext.size() - written_);
  size_t count = 0;
  if (SSL_write_ex(ssl_, script_.plaintext.data() + written_, size, &count) !=
      1) {
    Fail("write failed: " + LatestReason());
    return;
  }
  written_ += count;
  TakeOutput();
}

void TlsLoopback::Drain() {
  uint8_t bytes[4096];
  for (;;) {
    size_t count = 0;
    const int result = SSL_read_ex(ssl_, bytes, sizeof bytes, &count);
    if (result == 1) {
      decrypted_.insert(decrypted_.end(), bytes, bytes + count);
      continue;
    }
    const int error = SSL_get_error(ssl_, result);
    // WANT_READ means that in_ holds no further whole record, ZERO_RETURN that the server sent its
    // closing alert; neither is a failure.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_ZERO_RETURN) {
      Fail("read failed: " + LatestReason());
    }
    break;
  }
  // Reading may have made the client answer.
  TakeOutput();
}

void TlsLoopback::TakeOutput() {
  // Bytes the server hasn't had yet stay in front, and new output goes behind them.
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out_, &data);
  if (size <= 0) return;
  pending_.insert(pending_.end(), data, data + size);
  (void)BIO_reset(out_);
}

void TlsLoopback::Fail(const std::string& what) {
  if (failure_.empty()) failure_ = what;
}

}  // namespace modbus_server::tcp::testing
