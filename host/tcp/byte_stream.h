// The byte stream that a connection's requests arrive on and its replies
// leave by: the client's socket itself, or TLS over it. FrameReader and the
// server see only this.

#ifndef MODBUS_SERVER_HOST_TCP_BYTE_STREAM_H_
#define MODBUS_SERVER_HOST_TCP_BYTE_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/port/tcp_socket.h"

namespace modbus_server::tcp {

enum class StreamStatus {
  kBytes,     // bytes came
  kClosed,    // the peer closed the stream, or it was shut down
  kTimedOut,  // nothing came before the deadline
  kError,     // the stream failed; LastError() tells why
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits until bytes come, at most until deadlineMs on the steady clock
  // (-1: no limit), and puts up to room.size() of them into room; on
  // kBytes *received is their number, at least 1.
  // REQUIRES: !room.empty().
  virtual StreamStatus Receive(std::span<uint8_t> room, int64_t deadlineMs,
                               size_t* received) = 0;
  // Sends every byte, as port::SendAll does.
  virtual port::SendResult Send(std::span<const uint8_t> bytes) = 0;
  // Why the last call failed with kError.
  virtual std::string LastError() const = 0;
};

// The client's socket as it is.
class SocketStream final : public ByteStream {
 public:
  // socket must stay open while the stream is used. Whoever shuts socket
  // down sets shutDown first: a wait that the shutdown does not end sees
  // the flag within port::ShutdownNoticeMs().
  SocketStream(port::SocketHandle socket, const std::atomic<bool>& shutDown)
      : socket_(socket), shutDown_(shutDown) {}

  StreamStatus Receive(std::span<uint8_t> room, int64_t deadlineMs,
                       size_t* received) override;
  port::SendResult Send(std::span<const uint8_t> bytes) override {
    return port::SendAll(socket_, bytes);
  }
  std::string LastError() const override { return port::LastSocketError(); }

 private:
  const port::SocketHandle socket_;
  const std::atomic<bool>& shutDown_;
};

// Milliseconds on the steady clock.
int64_t SteadyMilliseconds();

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_BYTE_STREAM_H_
