// The ASCII framing of a serial line: frames from ':' to CR LF, decoded
// from their hex digits. The bytes of a call of Received are held until
// Next has gone through them, a frame or fault at a time, so that one
// chunk may carry any number of frames.

#ifndef MODBUS_SERVER_HOST_SERIAL_ASCII_LINE_FRAMING_H_
#define MODBUS_SERVER_HOST_SERIAL_ASCII_LINE_FRAMING_H_

#include <cstdint>

#include "host/serial/ascii_frame.h"
#include "host/serial/line_framing.h"

namespace modbus_server::serial {

class AsciiLineFraming final : public LineFraming {
 public:
  LineEvent Next(int64_t nowMicros, LineFrame* frame) override;
  void Received(std::span<const uint8_t> bytes, int64_t nowMicros) override;
  std::optional<int64_t> NextDeadline() const override;
  int FrameReply(uint8_t address, std::span<const uint8_t> pdu,
                 uint8_t* out) const override;

 private:
  enum class State {
    kOutside,  // between frames, where every character but ':' is ignored
    kDigits,   // after the ':' and any hex digits
    kAfterCr,  // after a CR, which only LF may follow
  };

  // What one character does to the frame on the line.
  LineEvent Take(uint8_t character, LineFrame* frame);
  LineEvent TakeDigit(uint8_t character);
  // What the frame on the line is, now that CR LF has ended it.
  LineEvent Classify(LineFrame* frame) const;
  // True when the frame on the line has run out of time by nowMicros.
  bool TimedOut(int64_t nowMicros) const;

  State state_ = State::kOutside;
  int64_t startMicros_ = 0;  // when the frame's ':' came
  int digits_ = 0;           // its hex digits so far
  // The bytes that its digits make, a half byte last for an odd count.
  uint8_t bytes_[(kMaxAsciiFrameDigits + 1) / 2];

  // The bytes of the last call of Received from unreadBegin_ on, which
  // Next has not gone through yet.
  uint8_t unread_[kMaxLineChunkBytes];
  int unreadBegin_ = 0;
  int unreadEnd_ = 0;
  int64_t unreadMicros_ = 0;  // when they came
  int64_t latestMicros_ = 0;  // the latest time of any call
};

}  // namespace modbus_server::serial

#endif  // MODBUS_SERVER_HOST_SERIAL_ASCII_LINE_FRAMING_H_
