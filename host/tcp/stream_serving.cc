#include "host/tcp/stream_serving.h"

namespace modbus_server::tcp {
namespace {

ServeProgress Ended(std::string reason, bool tookFrame) {
  return {.ended = true, .reason = std::move(reason), .tookFrame = tookFrame};
}

std::string NotModbusReason(const MbapHeader& header) {
  if (header.protocol != 0) {
    return "protocol identifier " + std::to_string(header.protocol) +
           " is not Modbus; closing";
  }
  return "length field " + std::to_string(header.length) +
         " is not Modbus; closing";
}

}  // namespace

ServeProgress ServeStream(ByteStream& stream, FrameBuffer& buffer,
                          ClientSession& session,
                          const std::function<void()>& onRequest) {
  bool tookFrame = false;
  uint8_t reply[kMaxReplyBytes];
  for (;;) {
    MbapHeader header;
    std::span<const uint8_t> frame;
    switch (buffer.Take(&header, &frame)) {
      case FrameBuffer::Result::kNotModbus:
        return Ended(NotModbusReason(header), tookFrame);
      case FrameBuffer::Result::kNeedBytes: {
        size_t received = 0;
        switch (stream.Receive(buffer.Room(), &received)) {
          case StreamStatus::kBytes:
            buffer.Received(static_cast<int>(received));
            continue;
          case StreamStatus::kWouldBlock:
            return {.ended = false, .reason = {}, .tookFrame = tookFrame};
          case StreamStatus::kClosed:
            return Ended("connection closed", tookFrame);
          case StreamStatus::kError:
            return Ended("dropped: " + stream.LastError(), tookFrame);
        }
        continue;
      }
      case FrameBuffer::Result::kFrame: break;
    }
    tookFrame = true;
    onRequest();
    const int size = session.Serve(header, frame, reply);
    if (size == 0) return Ended("connection closed by the server", true);
    if (stream.Send({reply, static_cast<size_t>(size)}) != SendResult::kSent) {
      return Ended("connection closed", true);
    }
  }
}

}  // namespace modbus_server::tcp
