// A TLS client in this thread, on memory, as the far end of the byte stream
// that the server's TlsStream runs over: the server's Receive steps the
// client (its handshake, then its plaintext as TLS records of the sizes
// asked for) and gets the bytes that the client wrote; the server's Send
// hands its bytes to the client, which decrypts what it can. Handshake and
// serving run single-threaded and the same every time.

#ifndef MODBUS_SERVER_TESTS_UNIT_TCP_TLS_LOOPBACK_H_
#define MODBUS_SERVER_TESTS_UNIT_TCP_TLS_LOOPBACK_H_

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/tcp/byte_stream.h"
#include "test_certificates.h"

namespace modbus_server::tcp::testing {

using ClientContext = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;

// A client's context that trusts servers that serverCa signed, presenting
// client's certificate unless client is nullptr.
ClientContext MakeClientContext(const Identity& serverCa,
                                const Identity* client);

// What the client does once connected.
struct ClientScript {
  std::vector<uint8_t> plaintext;  // sent once the handshake is done
  // The sizes of the TLS records that carry plaintext, taken in turn.
  // REQUIRES: not empty; none 0, none above 16384.
  std::vector<size_t> recordSizes{16384};
  size_t mostBytesPerReceive = 0;  // 0: as many as the room takes
  // The client's bytes end after this many, mid-handshake or mid-record.
  size_t cutAfterBytes = SIZE_MAX;
  bool closeNotify = false;  // the plaintext ends with TLS's closing alert
  int version = 0;           // TLS1_2_VERSION or TLS1_3_VERSION; 0: either
};

class TlsLoopback final : public ByteStream {
 public:
  // context must outlive the loopback.
  TlsLoopback(SSL_CTX* context, ClientScript script);
  ~TlsLoopback() override;
  TlsLoopback(const TlsLoopback&) = delete;
  TlsLoopback& operator=(const TlsLoopback&) = delete;

  // The client's next bytes; kClosed once it has nothing more to say.
  // Never waits.
  StreamStatus Receive(std::span<uint8_t> room, size_t* received) override;
  SendResult Send(std::span<const uint8_t> bytes) override;
  std::string LastError() const override { return "loopback"; }

  // How many of the client's bytes the server has had.
  size_t Delivered() const { return delivered_; }
  // The plaintext that the client has decrypted so far.
  const std::vector<uint8_t>& Decrypted() const { return decrypted_; }
  // Why the client gave up, when it did: "" while it is sound.
  const std::string& ClientFailure() const { return failure_; }

 private:
  // Makes the client's next bytes, if any: its handshake's, or a record.
  void Step();
  void WriteNextRecord();
  // Decrypts what the server sent.
  void Drain();
  // Moves what the client wrote to pending_.
  void TakeOutput();
  void Fail(const std::string& what);

  const ClientScript script_;
  SSL* const ssl_;
  BIO* in_ = nullptr;   // from the server, owned by ssl_
  BIO* out_ = nullptr;  // to the server, owned by ssl_
  std::vector<uint8_t> pending_;
  size_t pendingAt_ = 0;  // how much of pending_ the server has
  size_t delivered_ = 0;
  size_t written_ = 0;  // of the plaintext
  size_t nextRecord_ = 0;
  std::vector<uint8_t> decrypted_;
  std::string failure_;
};

}  // namespace modbus_server::tcp::testing

#endif  // MODBUS_SERVER_TESTS_UNIT_TCP_TLS_LOOPBACK_H_
