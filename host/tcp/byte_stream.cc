/*
 * Passes bytes between a connection's socket and its request loop without ever waiting, and reads
 * the steady clock.
 */
#include "host/tcp/byte_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace modbus_server::tcp {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StreamStatus SocketBytes::Receive(std::span<uint8_t> room, size_t* received) {
  if (incoming_.empty()) {
    // The end shows only after the bytes handed over are used up, so requests that came before the
    // close are still read.
    return ended_ ? StreamStatus::kClosed : StreamStatus::kWouldBlock;
  }
  const size_t count = std::min(room.size(), incoming_.size());
  std::memcpy(room.data(), incoming_.data(), count);
  // With 10 bytes handed over and room for 4, the other 6 stay for the next call.
  incoming_ = incoming_.subspan(count);
  *received = count;
  return StreamStatus::kBytes;
}

SendResult SocketBytes::Send(std::span<const uint8_t> bytes) {
  try {
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return SendResult::kGone;
  }
  return SendResult::kSent;
}

}  // namespace modbus_server::tcp
