/*
 * Cuts received characters into Modbus ASCII frames and frames the replies. Received stores one
 * chunk, and Next feeds it through Take until a character yields an event, so the caller must
 * repeat Next until it returns kNone before handing over more. A ':' starts the digits, CR ends
 * them and LF has Classify judge the frame. Time values must never go backwards.
 */
#include "host/serial/ascii_line_framing.h"

#include <cstring>

#include "util/contract.h"

namespace modbus_server::serial {

bool AsciiLineFraming::TimedOut(int64_t nowMicros) const {
  // Only an open frame can expire, and it does so at exactly the moment NextDeadline gives.
  return state_ != State::kOutside &&
         nowMicros - startMicros_ >= kAsciiFrameTimeoutMicros;
}

LineEvent AsciiLineFraming::Classify(LineFrame* frame) const {
  const int count = digits_ / 2;
  if (digits_ % 2 != 0 || count < kMinAsciiFrameBytes) {
    return LineEvent::kBrokenFrame;
  }
  // With its LRC, a frame's bytes sum to 0.
  if (Lrc(std::span<const uint8_t>(bytes_, count)) != 0) {
    return LineEvent::kChecksumError;
  }
  frame->address = bytes_[0];
  // Leaves out the address and the LRC, so 3 bytes give a PDU of 1. It is a view into bytes_,
  // which the digits of the next frame overwrite.
  frame->pdu = std::span<const uint8_t>(bytes_ + 1, count - 2);
  return LineEvent::kFrame;
}

LineEvent AsciiLineFraming::TakeDigit(uint8_t character) {
  const int value = HexDigitValue(character);
  if (value < 0) {
    state_ = State::kOutside;
    return LineEvent::kBrokenFrame;
  }
  // The limit is odd: digit 513 is still stored, and a CR after it makes Classify report a broken
  // frame. Digit 514 is an overrun.
  if (digits_ == kMaxAsciiFrameDigits) {
    state_ = State::kOutside;
    return LineEvent::kOverrun;
  }
  uint8_t& byte = bytes_[digits_ / 2];
  // The high digit replaces the whole byte, clearing what an earlier frame left there: '4' stores
  // 0x40, then 'B' makes it 0x4B.
  byte = digits_ % 2 == 0 ? static_cast<uint8_t>(value << 4)
                          : static_cast<uint8_t>(byte | value);
  ++digits_;
  return LineEvent::kNone;
}

LineEvent AsciiLineFraming::Take(uint8_t character, LineFrame* frame) {
  if (character == ':') {
    // A ':' starts a frame wherever it comes, and breaks any frame that
    // has not ended.
    const bool interrupted = state_ != State::kOutside;
    state_ = State::kDigits;
    startMicros_ = unreadMicros_;
    digits_ = 0;
    return interrupted ? LineEvent::kBrokenFrame : LineEvent::kNone;
  }
  switch (state_) {
    case State::kOutside: return LineEvent::kNone;
    case State::kAfterCr:
      state_ = State::kOutside;
      return character == '\n' ? Classify(frame) : LineEvent::kBrokenFrame;
    case State::kDigits:
      if (character == '\r') {
        state_ = State::kAfterCr;
        return LineEvent::kNone;
      }
      return TakeDigit(character);
  }
  return LineEvent::kNone;
}

LineEvent AsciiLineFraming::Next(int64_t nowMicros, LineFrame* frame) {
  MODBUS_SERVER_REQUIRE(nowMicros >= latestMicros_);
  latestMicros_ = nowMicros;
  // Stored characters come before the timeout test, so a frame that arrived whole in time is not
  // broken by a late call.
  while (unreadBegin_ < unreadEnd_) {
    const LineEvent event = Take(unread_[unreadBegin_++], frame);
    if (event != LineEvent::kNone) return event;
  }
  if (!TimedOut(nowMicros)) return LineEvent::kNone;
  state_ = State::kOutside;
  return LineEvent::kBrokenFrame;
}

void AsciiLineFraming::Received(std::span<const uint8_t> bytes,
                                int64_t nowMicros) {
  MODBUS_SERVER_REQUIRE(nowMicros >= latestMicros_ &&
                        unreadBegin_ == unreadEnd_ && !TimedOut(nowMicros) &&
                        bytes.size() <= kMaxLineChunkBytes);
  latestMicros_ = nowMicros;
  if (bytes.empty()) return;
  std::memcpy(unread_, bytes.data(), bytes.size());
  unreadBegin_ = 0;
  unreadEnd_ = static_cast<int>(bytes.size());
  unreadMicros_ = nowMicros;
}

std::optional<int64_t> AsciiLineFraming::NextDeadline() const {
  // Unread characters are due at once, so the deadline is the time they arrived.
  if (unreadBegin_ < unreadEnd_) return unreadMicros_;
  if (state_ == State::kOutside) return std::nullopt;
  return startMicros_ + kAsciiFrameTimeoutMicros;
}

int AsciiLineFraming::FrameReply(uint8_t address, std::span<const uint8_t> pdu,
                                 uint8_t* out) const {
  MODBUS_SERVER_REQUIRE(pdu.size() <= tcp::kMaxRtuPduBytes);
  return WriteAsciiFrame(address, pdu, out);
}

}  // namespace modbus_server::serial
