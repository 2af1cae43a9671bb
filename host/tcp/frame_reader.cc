#include "host/tcp/frame_reader.h"

#include <chrono>

namespace modbus_server::tcp {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
  for (;;) {
    if (shutDown_) return FrameStatus::kClosed;
    int wait = port::ShutdownNoticeMs();
    if (deadlineMs >= 0) {
      const int64_t left = deadlineMs - SteadyMilliseconds();
      if (left <= 0) return onTimeout;
      if (wait < 0 || left < wait) wait = static_cast<int>(left);
    }
    bool ready = false;
    switch (port::WaitReadable({&socket_, 1}, wait, {&ready, 1})) {
      case port::WaitResult::kFailed: return FrameStatus::kError;
      case port::WaitResult::kTimedOut: continue;  // the clock decides
      case port::WaitResult::kReady: break;
    }
    int received = 0;
    switch (port::ReceiveSome(socket_, buffer_.Room(), &received)) {
      case port::ReceiveResult::kBytes:
        buffer_.Received(received);
        lastReceiveMs_ = SteadyMilliseconds();
        return FrameStatus::kFrame;
      case port::ReceiveResult::kClosed: return FrameStatus::kClosed;
      case port::ReceiveResult::kFailed: return FrameStatus::kError;
      case port::ReceiveResult::kNothingYet: break;
    }
  }
}

}  // namespace modbus_server::tcp
