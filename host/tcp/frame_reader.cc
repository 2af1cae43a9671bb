#include "host/tcp/frame_reader.h"

namespace modbus_server::tcp {

FrameStatus FrameReader::Next(MbapHeader* header,
                              std::span<const uint8_t>* frame) {
  if (buffer_.Empty()) {
    const int idle = deadlines_.idleTimeoutMs;
    const FrameStatus status = Receive(
        idle > 0 ? SteadyMilliseconds() + idle : -1, FrameStatus::kIdle);
    if (status != FrameStatus::kFrame) return status;
    frameStartMs_ = lastReceiveMs_;
  }
  const int64_t deadline = frameStartMs_ + deadlines_.requestDeadlineMs;
  for (;;) {
    switch (buffer_.Take(header, frame)) {
      case FrameBuffer::Result::kFrame:
        // The next frame's first bytes, if any, came with the last bytes
        // taken.
        frameStartMs_ = lastReceiveMs_;
        return FrameStatus::kFrame;
      case FrameBuffer::Result::kNotModbus: return FrameStatus::kNotModbus;
      case FrameBuffer::Result::kNeedBytes: break;
    }
    const FrameStatus status = Receive(deadline, FrameStatus::kTooSlow);
    if (status != FrameStatus::kFrame) return status;
  }
}

FrameStatus FrameReader::Receive(int64_t deadlineMs, FrameStatus onTimeout) {
  size_t received = 0;
  switch (stream_.Receive(buffer_.Room(), deadlineMs, &received)) {
    case StreamStatus::kBytes:
      buffer_.Received(static_cast<int>(received));
      lastReceiveMs_ = SteadyMilliseconds();
      return FrameStatus::kFrame;
    case StreamStatus::kClosed: return FrameStatus::kClosed;
    case StreamStatus::kTimedOut: return onTimeout;
    case StreamStatus::kError: break;
  }
  return FrameStatus::kError;
}

}  // namespace modbus_server::tcp
