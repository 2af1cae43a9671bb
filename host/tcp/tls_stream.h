// The server's end of TLS over another byte stream, the bytes of the
// client's socket. OpenSSL works on memory only: this stream moves the
// bytes between it and the transport, and like the transport it never
// waits, so that every wait is the connection's, under the same deadlines
// and shutdown as a plain connection.

#ifndef MODBUS_SERVER_HOST_TCP_TLS_STREAM_H_
#define MODBUS_SERVER_HOST_TCP_TLS_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "host/tcp/byte_stream.h"
#include "host/tcp/certificate_role.h"
#include "host/tcp/tls_context.h"

struct ssl_st;
struct bio_st;

namespace modbus_server::tcp {

class TlsStream final : public ByteStream {
 public:
  // context and transport must outlive the stream. Throws std::bad_alloc
  // when OpenSSL has no memory for it.
  TlsStream(const TlsContext& context, ByteStream& transport);
  // Sends TLS's closing alert when the stream is still sound, as far as the
  // transport takes it.
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  enum class HandshakeStatus {
    kDone,
    kWantBytes,  // more must come from the transport first
    kFailed,     // *error tells why
  };
  // Runs the server's side of the handshake as far as the transport's
  // bytes take it. Call again when more have come, until kDone or kFailed.
  HandshakeStatus Handshake(std::string* error);
  // True while bytes from the transport are held that make no whole
  // record yet: a request has begun to arrive.
  bool HoldsInput() const;

  // After a handshake: the protocol version and cipher suite, for the log.
  std::string Summary() const;
  // After a handshake: the role of the client's certificate.
  CertificateRole PeerRole() const;

  // REQUIRES: the handshake succeeded.
  StreamStatus Receive(std::span<uint8_t> room, size_t* received) override;
  SendResult Send(std::span<const uint8_t> bytes) override;
  std::string LastError() const override { return lastError_; }

 private:
  // Moves what OpenSSL wrote to the transport.
  SendResult Flush();
  // Gives OpenSSL the transport's next bytes.
  StreamStatus Feed();

  ByteStream& transport_;
  ssl_st* const ssl_;
  bio_st* in_ = nullptr;   // from the transport, owned by ssl_
  bio_st* out_ = nullptr;  // to the transport, owned by ssl_
  bool sound_ = false;     // handshake done and no error since
  std::string lastError_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_TLS_STREAM_H_
