// What the serial framing's suites share: a line fed chunk by chunk the
// way the line server feeds it, and the events it makes, with their times.

#ifndef MODBUS_SERVER_TESTS_UNIT_SERIAL_LINE_FEED_H_
#define MODBUS_SERVER_TESTS_UNIT_SERIAL_LINE_FEED_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/serial/line_framing.h"

namespace modbus_server::serial {

using Bytes = std::vector<uint8_t>;

// Bytes that come off the line gapMicros after the chunk before.
struct Chunk {
  int64_t gapMicros;
  Bytes bytes;
};

// An event as Next returned it; frame is the address and the PDU, and
// empty for faults.
struct Event {
  LineEvent kind;
  Bytes frame;
  int64_t atMicros = 0;  // not compared
  bool operator==(const Event& other) const {
    return kind == other.kind && frame == other.frame;
  }
};
void PrintTo(const Event& event, std::ostream* out);

Event FrameEvent(Bytes frame);
Event Fault(LineEvent kind);

// The time of the first chunk.
inline constexpr int64_t kFirstChunkMicros = 1'000'000;

// Feeds chunks to framing, calling Next before each Received and at each
// deadline, up to the end of everything pending.
std::vector<Event> Feed(LineFraming& framing, const std::vector<Chunk>& chunks);

// The bytes of text.
Bytes Text(const std::string& text);
// frame followed by its CRC, worked out bit by bit.
Bytes WithCrc(Bytes frame);
// The ASCII frame of bytes and their LRC, in upper or lower case digits.
std::string AsciiOf(const Bytes& bytes, bool lowerCase = false);

}  // namespace modbus_server::serial

#endif  // MODBUS_SERVER_TESTS_UNIT_SERIAL_LINE_FEED_H_
