#include "host/tcp/stream_serving.h"

namespace modbus_server::tcp {
namespace {

std::string CloseReason(FrameStatus status, const MbapHeader& header,
                        const ByteStream& stream) {
  switch (status) {
    case FrameStatus::kClosed: return "connection closed";
    case FrameStatus::kIdle:
      return "no request within the idle timeout; closed";
    case FrameStatus::kTooSlow:
      return "request not whole within its deadline; dropped";
    case FrameStatus::kNotModbus:
      if (header.protocol != 0) {
        return "protocol identifier " + std::to_string(header.protocol) +
               " is not Modbus; closing";
      }
      return "length field " + std::to_string(header.length) +
             " is not Modbus; closing";
    case FrameStatus::kError:
    case FrameStatus::kFrame: break;
  }
  return "dropped: " + stream.LastError();
}

}  // namespace

std::string ServeStream(ByteStream& stream, ClientSession& session,
                        const FrameDeadlines& deadlines,
                        const std::function<void()>& onRequest) {
  FrameReader reader(stream, deadlines);
  uint8_t reply[kMaxReplyBytes];
  for (;;) {
    MbapHeader header;
    std::span<const uint8_t> frame;
    const FrameStatus status = reader.Next(&header, &frame);
    if (status != FrameStatus::kFrame) {
      return CloseReason(status, header, stream);
    }
    onRequest();
    const int size = session.Serve(header, frame, reply);
    if (size == 0) return "connection closed by the server";
    switch (stream.Send({reply, static_cast<size_t>(size)})) {
      case port::SendResult::kSent: break;
      case port::SendResult::kTimedOut: return "replies left unread; dropped";
      case port::SendResult::kGone: return "connection closed";
    }
  }
}

}  // namespace modbus_server::tcp
