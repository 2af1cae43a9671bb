// What a timed stream of serial-line bytes makes, worked out on the whole
// stream at once in the plainest way, for the serial frame fuzzer to hold
// the line framing against: RTU splits the stream at its silences and
// then looks at each stretch, ASCII at its ':' characters.

#ifndef MODBUS_SERVER_FUZZ_REFERENCE_LINE_FRAMING_H_
#define MODBUS_SERVER_FUZZ_REFERENCE_LINE_FRAMING_H_

#include <cstdint>
#include <vector>

#include "host/serial/line_framing.h"

namespace modbus_server::fuzz {

// Bytes that came off the line at micros.
struct TimedChunk {
  int64_t micros;
  std::vector<uint8_t> bytes;
};

struct LineSpeed {
  uint32_t baud;
  int bitsPerCharacter;
};

// A frame or fault, when it is due, and for a frame its address and PDU.
struct ReferenceEvent {
  serial::LineEvent kind;
  int64_t micros;
  std::vector<uint8_t> frame;
  bool operator==(const ReferenceEvent& other) const = default;
};

// REQUIRES: the chunks' times never go back.
std::vector<ReferenceEvent> ReferenceRtuEvents(
    const std::vector<TimedChunk>& stream, LineSpeed speed);
std::vector<ReferenceEvent> ReferenceAsciiEvents(
    const std::vector<TimedChunk>& stream);

}  // namespace modbus_server::fuzz

#endif  // MODBUS_SERVER_FUZZ_REFERENCE_LINE_FRAMING_H_
