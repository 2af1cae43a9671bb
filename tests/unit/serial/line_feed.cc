/*
 * Drives a LineFraming through simulated time and records what it reports, so that suites can
 * compare whole event lists. Feed keeps a clock that moves by each chunk's gap; before handing
 * over a chunk it collects the events of the deadlines passed on the way, each stamped with its
 * deadline. After the last chunk it runs through the deadlines still pending. The other functions
 * build input bytes and expected events, working out CRC and LRC on their own instead of asking
 * the framing under test.
 */
#include "line_feed.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace modbus_server::serial {
namespace {

const char* NameOf(LineEvent kind) {
  switch (kind) {
    case LineEvent::kNone: return "none";
    case LineEvent::kFrame: return "frame";
    case LineEvent::kChecksumError: return "checksum error";
    case LineEvent::kBrokenFrame: return "broken frame";
    case LineEvent::kOverrun: return "overrun";
  }
  return "?";
}

// Next at nowMicros until it has nothing more, into events.
void TakeEvents(LineFraming& framing, int64_t nowMicros,
                std::vector<Event>* events) {
  for (;;) {
    LineFrame frame;
    const LineEvent kind = framing.Next(nowMicros, &frame);
    if (kind == LineEvent::kNone) return;
    Event event{kind, {}, nowMicros};
    if (kind == LineEvent::kFrame) {
      event.frame.push_back(frame.address);
      event.frame.insert(event.frame.end(), frame.pdu.begin(), frame.pdu.end());
    }
    events->push_back(event);
  }
}

// Takes the events of every deadline up to untilMicros.
void TakeEventsUntil(LineFraming& framing, int64_t untilMicros,
                     std::vector<Event>* events) {
  // Deadlines are asked for again on each turn, as taking events can set a new one. The assertion
  // inside also ends the loop if a deadline fails to move on, which would otherwise repeat
  // forever.
  while (framing.NextDeadline() && *framing.NextDeadline() <= untilMicros) {
    const int64_t deadline = *framing.NextDeadline();
    TakeEvents(framing, deadline, events);
    // Nothing left due at a deadline once Next has said so.
    ASSERT_TRUE(!framing.NextDeadline() || *framing.NextDeadline() > deadline);
  }
}

}  // namespace

void PrintTo(const Event& event, std::ostream* out) {
  *out << NameOf(event.kind);
  for (const uint8_t byte : event.frame) {
    // A space, two digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    *out << hex;
  }
}

Event FrameEvent(Bytes frame) { return {LineEvent::kFrame, std::move(frame)}; }
Event Fault(LineEvent kind) { return {kind, {}}; }

std::vector<Event> Feed(LineFraming& framing,
                        const std::vector<Chunk>& chunks) {
  std::vector<Event> events;
  int64_t now = kFirstChunkMicros;
  for (const Chunk& chunk : chunks) {
    now += chunk.gapMicros;
    // A deadline equal to the chunk's arrival time is served first, so a frame that runs out at
    // that moment is dropped before the new bytes can complete it.
    TakeEventsUntil(framing, now, &events);
    TakeEvents(framing, now, &events);
    framing.Received(chunk.bytes, now);
  }
  TakeEventsUntil(framing, INT64_MAX, &events);
  EXPECT_FALSE(framing.NextDeadline());
  return events;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes WithCrc(Bytes frame) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : frame) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // The bits go through lowest first, hence the right shift and the reversed polynomial
      // 0xA001; to match, the low byte of the CRC is sent first.
      crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
  }
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

std::string AsciiOf(const Bytes& bytes, bool lowerCase) {
  const char* format = lowerCase ? "%02x" : "%02X";
  std::string text = ":";
  int sum = 0;
  char hex[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, format, byte);
    text += hex;
    sum += byte;
  }
  // The outer remainder matters when the sum is a multiple of 256: it gives 0, where 256 would
  // need three digits and not fit in hex.
  std::snprintf(hex, sizeof hex, format, (256 - sum % 256) % 256);
  return text + hex + "\r\n";
}

}  // namespace modbus_server::serial
