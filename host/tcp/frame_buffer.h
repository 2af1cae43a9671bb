// The framing of Modbus TCP requests out of a byte stream, apart from the
// stream: bytes go in as they arrive, in whatever pieces, and whole frames,
// delimited by their MBAP length field, come out in order. No sockets, no
// clocks: the request loop (stream_serving.h) feeds it from a connection's
// bytes, plain or decrypted, and the frame fuzzer feeds it directly.

#ifndef MODBUS_SERVER_HOST_TCP_FRAME_BUFFER_H_
#define MODBUS_SERVER_HOST_TCP_FRAME_BUFFER_H_

#include <cstdint>
#include <span>

#include "host/tcp/modbus_frame.h"

namespace modbus_server::tcp {

class FrameBuffer {
 public:
  // The most bytes held at once: a whole frame and the start of the next
  // always fit, so Room() is never empty while Take() wants bytes.
  static constexpr int kCapacity = 2 * kMaxFrameBytes;

  enum class Result {
    kFrame,      // a whole frame with a Modbus header
    kNeedBytes,  // the bytes held end before the next frame does
    kNotModbus,  // a header that is not Modbus (see MbapHeader::IsModbus)
  };

  // Takes the next frame out of the bytes held; the frame that the last
  // call handed out is dropped first. On kFrame, *header is its header and
  // *frame its bytes (header first, header->FrameBytes() of them), valid
  // until the next call of Take or Room. On kNotModbus, *header is the bad
  // header, and the buffer takes no further frame.
  Result Take(MbapHeader* header, std::span<const uint8_t>* frame);

  // Where the next bytes received go; the frame handed out last is
  // dropped first. Receive at most Room().size() bytes there and then
  // tell Received how many.
  std::span<uint8_t> Room();
  // REQUIRES: 0 < count <= Room().size().
  void Received(int count);

  // True when it holds no byte beyond the frames handed out.
  bool Empty() const { return begin_ == end_; }
  // The bytes held, the frame handed out last included.
  int Held() const { return end_; }

 private:
  // Drops the frame handed out last, moving what follows it to the front.
  void Compact();

  uint8_t bytes_[kCapacity];
  int begin_ = 0;  // the first byte not yet handed out
  int end_ = 0;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_FRAME_BUFFER_H_
