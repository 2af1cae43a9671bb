// Reads whole Modbus TCP request frames from a client's stream, delimited by
// their MBAP length field, under two deadlines: a connection that starts
// no request for idleTimeoutMs is closed, and so is one whose request has
// not arrived whole requestDeadlineMs after its first byte, however slowly
// its bytes trickle in. Requests that a client sends back to back are
// taken one after the other. The framing itself is FrameBuffer's; this
// adds the stream and the clock.

#ifndef MODBUS_SERVER_HOST_TCP_FRAME_READER_H_
#define MODBUS_SERVER_HOST_TCP_FRAME_READER_H_

#include <cstdint>
#include <span>

#include "host/tcp/byte_stream.h"
#include "host/tcp/frame_buffer.h"
#include "host/tcp/modbus_frame.h"

namespace modbus_server::tcp {

struct FrameDeadlines {
  int idleTimeoutMs = 60000;  // 0: wait for a request for ever
  int requestDeadlineMs = 2000;
};

enum class FrameStatus {
  kFrame,      // a whole frame with a Modbus header
  kClosed,     // the peer closed the connection, or it was shut down
  kIdle,       // no request came within the idle timeout
  kTooSlow,    // a request did not arrive whole within its deadline
  kNotModbus,  // a header that is not Modbus (see MbapHeader::IsModbus)
  kError,      // the stream failed; its LastError() tells why
};

class FrameReader {
 public:
  // stream must outlive the reader.
  FrameReader(ByteStream& stream, FrameDeadlines deadlines)
      : stream_(stream), deadlines_(deadlines) {}

  // Waits for the next frame. On kFrame, *header is its header and *frame
  // its bytes (header first, header->FrameBytes() of them), valid until
  // the next call. On kNotModbus, *header is the bad header.
  FrameStatus Next(MbapHeader* header, std::span<const uint8_t>* frame);

 private:
  // Receives more bytes, waiting at most until deadlineMs on the steady
  // clock (-1: no limit). Returns kFrame when bytes came.
  FrameStatus Receive(int64_t deadlineMs, FrameStatus onTimeout);

  ByteStream& stream_;
  const FrameDeadlines deadlines_;
  FrameBuffer buffer_;
  int64_t lastReceiveMs_ = 0;  // when bytes last came
  int64_t frameStartMs_ = 0;   // when the first byte of the next frame came
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_FRAME_READER_H_
