// The framing of Modbus over a serial line, RTU or ASCII, apart from the
// line: the bytes that came off it go in with the time they came, and the
// frames and faults that they make come out in order; replies go out
// framed. No devices, no clocks: the line server feeds it from a serial
// device, the tests and the serial frame fuzzer feed it directly.
//
// RTU frames are delimited by silence: a gap of interFrameMicros or more
// ends a frame, a gap longer than interCharacterMicros inside one breaks
// it. Bytes that arrive together count as sent back to back. ASCII frames
// run from ':' to CR LF in hex digits and must end within 1 s.

#ifndef MODBUS_SERVER_HOST_SERIAL_LINE_FRAMING_H_
#define MODBUS_SERVER_HOST_SERIAL_LINE_FRAMING_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/tcp/rtu_frame.h"

namespace modbus_server::serial {

enum class LineMode { kRtu, kAscii };

enum class LineEvent {
  kNone,           // nothing is due yet
  kFrame,          // a frame whose checksum holds
  kChecksumError,  // a well-formed frame whose checksum does not
  kBrokenFrame,    // a frame cut short, interrupted, malformed or too short
  kOverrun,        // a frame longer than the longest (RTU 256 bytes, ASCII
                   // 513 characters between ':' and CR LF)
};

// A frame as Next hands it out: valid until the next call on the framing.
// The PDU has 1 to 253 bytes from RTU, 1 to 254 from ASCII (512 digits).
struct LineFrame {
  uint8_t address = 0;
  std::span<const uint8_t> pdu;
};

// The silences of RTU at a line's speed.
struct CharacterTimes {
  // The longest gap allowed between the bytes of a frame: 1.5 characters,
  // rounded down.
  int64_t interCharacterMicros;
  // The shortest silence that ends a frame: 3.5 characters, rounded up.
  int64_t interFrameMicros;

  // The times at baud bits per second, of characters of bitsPerCharacter
  // bits (start, data, parity and stop bits: 11 for 8E1 and 8N2, 10 for
  // 8N1); above 19200 baud, fixed at 750 and 1750 us.
  // REQUIRES: baud > 0 and bitsPerCharacter > 0.
  static CharacterTimes For(uint32_t baud, int bitsPerCharacter);
};

// The most bytes that one call of Received takes.
inline constexpr int kMaxLineChunkBytes = 1024;
// The longest reply: the ASCII frame of the longest PDU, ':', the hex
// digits of the address, PDU and LRC, and CR LF.
inline constexpr int kMaxLineReplyBytes =
    1 + 2 * (1 + tcp::kMaxRtuPduBytes + 1) + 2;

class LineFraming {
 public:
  virtual ~LineFraming() = default;

  // The next frame or fault that the bytes received make of the line by
  // nowMicros (monotonic microseconds), kNone when none is due. On kFrame,
  // *frame is the frame. Call it until kNone before each Received and
  // whenever NextDeadline has passed. REQUIRES: nowMicros is no earlier
  // than in any call before.
  virtual LineEvent Next(int64_t nowMicros, LineFrame* frame) = 0;

  // Takes bytes that came off the line at nowMicros; an empty span changes
  // nothing. REQUIRES: nothing is due at nowMicros (Next(nowMicros) has
  // been called until kNone), bytes.size() <= kMaxLineChunkBytes, and
  // nowMicros is no earlier than in any call before.
  virtual void Received(std::span<const uint8_t> bytes, int64_t nowMicros) = 0;

  // When Next will have something due without any more bytes: for RTU the
  // last bytes' time and interFrameMicros; for ASCII the time of bytes
  // that Next has not gone through yet, or else 1 s after the ':' of the
  // frame on the line. nullopt when nothing is pending.
  virtual std::optional<int64_t> NextDeadline() const = 0;

  // Writes the reply frame of address and pdu to out, which has room for
  // kMaxLineReplyBytes; returns its size.
  // REQUIRES: pdu.size() <= tcp::kMaxRtuPduBytes.
  virtual int FrameReply(uint8_t address, std::span<const uint8_t> pdu,
                         uint8_t* out) const = 0;
};

// The framing of mode; ASCII ignores times. nullptr when out of memory.
std::unique_ptr<LineFraming> MakeLineFraming(LineMode mode,
                                             CharacterTimes times);

}  // namespace modbus_server::serial

#endif  // MODBUS_SERVER_HOST_SERIAL_LINE_FRAMING_H_
