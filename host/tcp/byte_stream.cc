#include "host/tcp/byte_stream.h"

#include <chrono>

namespace modbus_server::tcp {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StreamStatus SocketStream::Receive(std::span<uint8_t> room, int64_t deadlineMs,
                                   size_t* received) {
  for (;;) {
    if (shutDown_) return StreamStatus::kClosed;
    int wait = port::ShutdownNoticeMs();
    if (deadlineMs >= 0) {
      const int64_t left = deadlineMs - SteadyMilliseconds();
      if (left <= 0) return StreamStatus::kTimedOut;
      if (wait < 0 || left < wait) wait = static_cast<int>(left);
    }
    bool ready = false;
    switch (port::WaitReadable({&socket_, 1}, wait, {&ready, 1})) {
      case port::WaitResult::kFailed: return StreamStatus::kError;
      case port::WaitResult::kTimedOut: continue;  // the clock decides
      case port::WaitResult::kReady: break;
    }
    int count = 0;
    switch (port::ReceiveSome(socket_, room, &count)) {
      case port::ReceiveResult::kBytes:
        *received = static_cast<size_t>(count);
        return StreamStatus::kBytes;
      case port::ReceiveResult::kClosed: return StreamStatus::kClosed;
      case port::ReceiveResult::kFailed: return StreamStatus::kError;
      case port::ReceiveResult::kNothingYet: break;
    }
  }
}

}  // namespace modbus_server::tcp
