/*
 * Gathers the bytes of one RTU frame at a time and judges it once the line has been silent long
 * enough. Received adds bytes and notes gaps, and Next classifies the frame and clears the state
 * for the following one. Next must therefore run until kNone before more bytes go in.
 */
#include "host/serial/rtu_line_framing.h"

#include <algorithm>
#include <cstring>

#include "util/contract.h"

namespace modbus_server::serial {

bool RtuLineFraming::Ended(int64_t nowMicros) const {
  return received_ > 0 && nowMicros - lastMicros_ >= times_.interFrameMicros;
}

LineEvent RtuLineFraming::Classify(LineFrame* frame) const {
  // Tested first because received_ may be one more than bytes_ holds, which would make the span
  // below too long.
  if (received_ > tcp::kMaxRtuFrameBytes) return LineEvent::kOverrun;
  if (gapped_ || received_ < tcp::kMinRtuFrameBytes) {
    return LineEvent::kBrokenFrame;
  }
  const std::span<const uint8_t> bytes(bytes_, received_);
  if (!tcp::RtuCrcMatches(bytes)) return LineEvent::kChecksumError;
  frame->address = bytes[0];
  frame->pdu = bytes.subspan(1, received_ - 1 - tcp::kRtuCrcBytes);
  return LineEvent::kFrame;
}

LineEvent RtuLineFraming::Next(int64_t nowMicros, LineFrame* frame) {
  MODBUS_SERVER_REQUIRE(nowMicros >= latestMicros_);
  latestMicros_ = nowMicros;
  if (!Ended(nowMicros)) return LineEvent::kNone;
  const LineEvent event = Classify(frame);
  // bytes_ is left alone, so the PDU handed out stays readable until Received overwrites it.
  received_ = 0;
  gapped_ = false;
  return event;
}

void RtuLineFraming::Received(std::span<const uint8_t> bytes,
                              int64_t nowMicros) {
  MODBUS_SERVER_REQUIRE(nowMicros >= latestMicros_ && !Ended(nowMicros) &&
                        bytes.size() <= kMaxLineChunkBytes);
  latestMicros_ = nowMicros;
  // Returns before lastMicros_ changes, so that an empty chunk does not prolong the frame.
  if (bytes.empty()) return;
  if (received_ > 0 && nowMicros - lastMicros_ > times_.interCharacterMicros) {
    gapped_ = true;
  }
  // With 250 bytes held and 20 arriving, 6 are kept and received_ becomes 257, which marks the
  // overrun. The inner min keeps the subtraction from wrapping at 257.
  const size_t room = size_t{tcp::kMaxRtuFrameBytes} -
                      std::min(received_, tcp::kMaxRtuFrameBytes);
  const size_t kept = std::min(room, bytes.size());
  if (kept > 0) std::memcpy(bytes_ + received_, bytes.data(), kept);
  received_ = static_cast<int>(std::min(size_t{tcp::kMaxRtuFrameBytes} + 1,
                                        size_t(received_) + bytes.size()));
  lastMicros_ = nowMicros;
}

std::optional<int64_t> RtuLineFraming::NextDeadline() const {
  if (received_ == 0) return std::nullopt;
  return lastMicros_ + times_.interFrameMicros;
}

int RtuLineFraming::FrameReply(uint8_t address, std::span<const uint8_t> pdu,
                               uint8_t* out) const {
  return tcp::WriteRtuFrame(address, pdu, out);
}

}  // namespace modbus_server::serial
