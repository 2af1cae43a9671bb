#include "host/tcp/frame_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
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
    int wait = -1;
    if (deadlineMs >= 0) {
      const int64_t left = deadlineMs - SteadyMilliseconds();
      if (left <= 0) return onTimeout;
      wait = static_cast<int>(left);
    }
    pollfd descriptor{socket_, POLLIN, 0};
    const int ready = poll(&descriptor, 1, wait);
    if (ready < 0 && errno != EINTR) return FrameStatus::kError;
    if (ready <= 0) continue;
    const std::span<uint8_t> room = buffer_.Room();
    const ssize_t got = recv(socket_, room.data(), room.size(), MSG_DONTWAIT);
    if (got > 0) {
      buffer_.Received(static_cast<int>(got));
      lastReceiveMs_ = SteadyMilliseconds();
      return FrameStatus::kFrame;
    }
    if (got == 0) return FrameStatus::kClosed;
    if (errno != EAGAIN && errno != EINTR) {
      return errno == ECONNRESET ? FrameStatus::kClosed : FrameStatus::kError;
    }
  }
}

}  // namespace modbus_server::tcp
