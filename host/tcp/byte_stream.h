// The byte stream that a connection's requests arrive on and its replies
// leave by: the bytes that came from the client's socket, or TLS over
// them. The request loop (stream_serving.h) and TlsStream see only this.
// A stream never waits: when nothing more has come yet it says so, and the
// connection that owns it waits on its socket and tries again.

#ifndef MODBUS_SERVER_HOST_TCP_BYTE_STREAM_H_
#define MODBUS_SERVER_HOST_TCP_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modbus_server::tcp {

enum class StreamStatus {
  kBytes,       // bytes came
  kWouldBlock,  // nothing more yet
  kClosed,      // the peer closed the stream, or it was shut down
  kError,       // the stream failed; LastError() tells why
};

enum class SendResult {
  kSent,  // sent, or queued for sending
  kGone,  // the connection is closed or broken, or no memory for the bytes
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Puts up to room.size() of the bytes that have come into room; on
  // kBytes *received is their number, at least 1. Never waits.
  // REQUIRES: !room.empty().
  virtual StreamStatus Receive(std::span<uint8_t> room, size_t* received) = 0;
  // Sends every byte, or queues it for sending.
  virtual SendResult Send(std::span<const uint8_t> bytes) = 0;
  // Why the last call failed with kError.
  virtual std::string LastError() const = 0;
};

// The bytes of a socket as they come, between the socket and the request
// loop: the connection hands over what each read of the socket brought,
// and the replies collect in an outgoing buffer that the connection writes
// to the socket.
class SocketBytes final : public ByteStream {
 public:
  // Makes bytes the next to be received; they must stay valid until
  // Receive has taken them all.
  void Hand(std::span<const uint8_t> bytes) { incoming_ = bytes; }
  // The peer has closed its end: once the bytes handed over are taken,
  // Receive says kClosed.
  void End() { ended_ = true; }

  StreamStatus Receive(std::span<uint8_t> room, size_t* received) override;
  // Queues bytes in Outgoing(); kGone when there is no memory for them.
  SendResult Send(std::span<const uint8_t> bytes) override;
  std::string LastError() const override { return "connection reset"; }

  // What is queued for the socket; the connection writes it and clears it.
  std::vector<uint8_t>& Outgoing() { return outgoing_; }

 private:
  std::span<const uint8_t> incoming_;
  bool ended_ = false;
  std::vector<uint8_t> outgoing_;
};

// Milliseconds on the steady clock.
int64_t SteadyMilliseconds();

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_BYTE_STREAM_H_
