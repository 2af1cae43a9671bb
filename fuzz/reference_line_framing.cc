#include "reference_line_framing.h"

#include <cstddef>

namespace modbus_server::fuzz {
namespace {

using serial::LineEvent;
using Bytes = std::vector<uint8_t>;

// A gap of gapMicros against tenths / 10 characters, exactly: below 0
// when shorter, 0 when as long, above 0 when longer.
int64_t AgainstCharacters(int64_t gapMicros, int tenths, LineSpeed speed) {
  return gapMicros * speed.baud * 10 -
         int64_t{tenths} * speed.bitsPerCharacter * 1'000'000;
}

// At least 3.5 characters; above 19200 baud, at least 1750 us.
bool EndsFrame(int64_t gapMicros, LineSpeed speed) {
  if (speed.baud > 19200) return gapMicros >= 1750;
  return AgainstCharacters(gapMicros, 35, speed) >= 0;
}

// More than 1.5 characters; above 19200 baud, more than 750 us.
bool BreaksFrame(int64_t gapMicros, LineSpeed speed) {
  if (speed.baud > 19200) return gapMicros > 750;
  return AgainstCharacters(gapMicros, 15, speed) > 0;
}

// The first microsecond at which the silence after lastMicros ends a frame.
int64_t FrameDue(int64_t lastMicros, LineSpeed speed) {
  if (speed.baud > 19200) return lastMicros + 1750;
  // Up from 3.5 characters in whole microseconds, rounded down.
  int64_t gap = speed.bitsPerCharacter * int64_t{3'500'000} / speed.baud;
  while (!EndsFrame(gap, speed)) ++gap;
  return lastMicros + gap;
}

uint16_t CrcBitByBit(const Bytes& bytes, size_t count) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
  }
  return crc;
}

// A stretch of the stream between silences: its bytes (all of them) and
// whether a gap inside broke it.
struct RtuStretch {
  Bytes bytes;
  bool gapped = false;
  int64_t lastMicros = 0;
};

ReferenceEvent ClassifyRtu(const RtuStretch& stretch, LineSpeed speed) {
  ReferenceEvent event{
      LineEvent::kBrokenFrame, FrameDue(stretch.lastMicros, speed), {}};
  const Bytes& bytes = stretch.bytes;
  if (bytes.size() > 256) {
    event.kind = LineEvent::kOverrun;
  } else if (!stretch.gapped && bytes.size() >= 4) {
    const uint16_t crc = CrcBitByBit(bytes, bytes.size() - 2);
    const uint16_t sent = static_cast<uint16_t>(bytes[bytes.size() - 2] |
                                                bytes[bytes.size() - 1] << 8);
    if (crc == sent) {
      event.kind = LineEvent::kFrame;
      event.frame.assign(bytes.begin(), bytes.end() - 2);
    } else {
      event.kind = LineEvent::kChecksumError;
    }
  }
  return event;
}

}  // namespace

std::vector<ReferenceEvent> ReferenceRtuEvents(
    const std::vector<TimedChunk>& stream, LineSpeed speed) {
  std::vector<RtuStretch> stretches;
  for (const TimedChunk& chunk : stream) {
    if (chunk.bytes.empty()) continue;
    if (stretches.empty() ||
        EndsFrame(chunk.micros - stretches.back().lastMicros, speed)) {
      stretches.emplace_back();
    } else if (BreaksFrame(chunk.micros - stretches.back().lastMicros, speed)) {
      stretches.back().gapped = true;
    }
    RtuStretch& stretch = stretches.back();
    stretch.bytes.insert(stretch.bytes.end(), chunk.bytes.begin(),
                         chunk.bytes.end());
    stretch.lastMicros = chunk.micros;
  }
  std::vector<ReferenceEvent> events;
  for (const RtuStretch& stretch : stretches) {
    events.push_back(ClassifyRtu(stretch, speed));
  }
  return events;
}

namespace {

struct TimedByte {
  int64_t micros;
  uint8_t byte;
};

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What the digits of a frame that CR LF ended make of it.
ReferenceEvent ClassifyAscii(const std::vector<TimedByte>& line, size_t first,
                             size_t count, int64_t micros) {
  ReferenceEvent event{LineEvent::kBrokenFrame, micros, {}};
  if (count % 2 != 0 || count / 2 < 3) return event;
  Bytes bytes;
  int sum = 0;
  for (size_t i = first; i < first + count; i += 2) {
    bytes.push_back(static_cast<uint8_t>(HexValue(line[i].byte) * 16 +
                                         HexValue(line[i + 1].byte)));
    sum += bytes.back();
  }
  if (sum % 256 != 0) {
    event.kind = LineEvent::kChecksumError;
    return event;
  }
  event.kind = LineEvent::kFrame;
  event.frame.assign(bytes.begin(), bytes.end() - 1);
  return event;
}

// The event of the frame that the ':' at colon starts, where the next ':'
// (or the end of the line) is at next: decided by the first character that
// ends or breaks it, unless 1 s after the ':' comes first.
ReferenceEvent AsciiFrameEvent(const std::vector<TimedByte>& line, size_t colon,
                               size_t next) {
  const size_t first = colon + 1;
  size_t end = first;
  while (end < next && HexValue(line[end].byte) >= 0) ++end;
  const size_t digits = end - first;
  // The character that decides, and what it makes of the frame.
  size_t decider;
  LineEvent kind = LineEvent::kBrokenFrame;
  bool endsFrame = false;
  if (digits > 513) {
    decider = first + 513;
    kind = LineEvent::kOverrun;
  } else if (end < next && line[end].byte == '\r') {
    decider = end + 1;
    endsFrame = decider < next && line[decider].byte == '\n';
  } else {
    decider = end;
  }
  const int64_t timeout = line[colon].micros + 1'000'000;
  // Past the end of the line, only the time is left to end it.
  if (decider == line.size() || line[decider].micros >= timeout) {
    return {LineEvent::kBrokenFrame, timeout, {}};
  }
  if (endsFrame) {
    return ClassifyAscii(line, first, digits, line[decider].micros);
  }
  return {kind, line[decider].micros, {}};
}

}  // namespace

std::vector<ReferenceEvent> ReferenceAsciiEvents(
    const std::vector<TimedChunk>& stream) {
  std::vector<TimedByte> line;
  for (const TimedChunk& chunk : stream) {
    for (const uint8_t byte : chunk.bytes) line.push_back({chunk.micros, byte});
  }
  std::vector<size_t> colons;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i].byte == ':') colons.push_back(i);
  }
  std::vector<ReferenceEvent> events;
  for (size_t i = 0; i < colons.size(); ++i) {
    const size_t next = i + 1 < colons.size() ? colons[i + 1] : line.size();
    events.push_back(AsciiFrameEvent(line, colons[i], next));
  }
  return events;
}

}  // namespace modbus_server::fuzz
