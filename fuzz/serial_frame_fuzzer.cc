// libFuzzer target for the serial line's framing, RTU and ASCII: turns
// arbitrary bytes into a timed stream of chunks, feeds it to a LineFraming
// chunk by chunk as the line server does (Next before each Received and
// at each deadline), and holds the frames and faults it hands out, in
// order and with the times they came, against the reference worked out on
// the whole stream at once. The reply to every frame decodes back to that
// frame. Any crash, sanitizer report or difference aborts.
//
// Input:
//   byte 0     bit 0 set: ASCII, else RTU; bits 1-3: the speed, 1200 to
//              115200 baud; bit 4 set: RTU characters of 10 bits (else 11),
//              ASCII frames made in lower-case digits
//   then chunks, each
//     1 byte   its gap after the chunk before (see GapMicros)
//     1 byte   bit 0 set: the data is made a whole frame (RTU: its CRC
//              after it; ASCII: ':', its digits and LRC, CR LF); bit 1
//              set: it comes in two chunks, split at (byte >> 2) / 64 of
//              its length
//     1 byte   with bit 1 set, the gap between the two
//     1 byte   n, then n data bytes (fewer at the input's end)
// Missing header bytes read as zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "host/serial/line_framing.h"
#include "host/tcp/rtu_frame.h"
#include "reference_line_framing.h"

namespace {

namespace fuzz = modbus_server::fuzz;
namespace serial = modbus_server::serial;
namespace tcp = modbus_server::tcp;
using Bytes = std::vector<uint8_t>;
using fuzz::Check;
using fuzz::LineSpeed;
using fuzz::ReferenceEvent;
using fuzz::TimedChunk;

constexpr uint32_t kBauds[] = {1200,  2400,  4800,  9600,
                               19200, 38400, 57600, 115200};

// A gap around the times that matter at speed: bits 7-5 pick a scale,
// bits 4-0 a step on it, or an offset of -16 to 15 from 1.5 characters,
// 3.5 characters or 1 s.
int64_t GapMicros(uint8_t byte, LineSpeed speed) {
  const int64_t step = byte & 31;
  const int64_t bits = speed.bitsPerCharacter;
  const bool fixed = speed.baud > 19200;
  const int64_t character = bits * 1'000'000 / speed.baud;
  switch (byte >> 5) {
    case 0: return step;
    case 1: return (fixed ? 750 : bits * 1'500'000 / speed.baud) + step - 16;
    case 2: return (fixed ? 1750 : bits * 3'500'000 / speed.baud) + step - 16;
    case 3: return 1'000'000 + step - 16;
    case 4: return step * character;
    case 5: return step * 1000;
    case 6: return step * 50'000;
    default: return step * 1'000'000;
  }
}

void PutHex(uint8_t byte, bool lowerCase, Bytes* out) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  out->push_back(static_cast<uint8_t>(digits[byte >> 4]));
  out->push_back(static_cast<uint8_t>(digits[byte & 15]));
}

// data made a whole frame of mode.
Bytes MadeFrame(serial::LineMode mode, bool lowerCase, const Bytes& data) {
  Bytes frame;
  if (mode == serial::LineMode::kRtu) {
    frame = data;
    const uint16_t crc = tcp::Crc16(data);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
  }
  frame.push_back(':');
  uint8_t sum = 0;
  for (const uint8_t byte : data) {
    PutHex(byte, lowerCase, &frame);
    sum = static_cast<uint8_t>(sum + byte);
  }
  PutHex(static_cast<uint8_t>(-sum), lowerCase, &frame);
  frame.push_back('\r');
  frame.push_back('\n');
  return frame;
}

struct Line {
  serial::LineMode mode;
  LineSpeed speed;
  std::vector<TimedChunk> stream;
};

Line ParseInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t settings = in.Byte();
  Line line;
  line.mode =
      (settings & 1) != 0 ? serial::LineMode::kAscii : serial::LineMode::kRtu;
  line.speed = {kBauds[(settings >> 1) & 7], (settings & 0x10) != 0 ? 10 : 11};
  const bool lowerCase = (settings & 0x10) != 0;
  int64_t now = 0;
  while (!in.Rest().empty()) {
    now += std::max<int64_t>(0, GapMicros(in.Byte(), line.speed));
    const uint8_t shape = in.Byte();
    const int64_t splitGap =
        (shape & 2) != 0
            ? std::max<int64_t>(0, GapMicros(in.Byte(), line.speed))
            : 0;
    const std::span<const uint8_t> piece = in.Take(in.Byte());
    Bytes bytes(piece.begin(), piece.end());
    if ((shape & 1) != 0) bytes = MadeFrame(line.mode, lowerCase, bytes);
    if ((shape & 2) == 0) {
      line.stream.push_back({now, std::move(bytes)});
      continue;
    }
    const size_t split = bytes.size() * (shape >> 2) / 64;
    line.stream.push_back({now, Bytes(bytes.begin(), bytes.begin() + split)});
    now += splitGap;
    line.stream.push_back({now, Bytes(bytes.begin() + split, bytes.end())});
  }
  return line;
}

// Feeds a line's chunks to a framing and collects what it hands out.
class Feeder {
 public:
  Feeder(const Line& line, serial::LineFraming& framing)
      : line_(line), framing_(framing) {}

  std::vector<ReferenceEvent> Feed() {
    for (const TimedChunk& chunk : line_.stream) {
      TakeUntil(chunk.micros);
      Take(chunk.micros);
      framing_.Received(chunk.bytes, chunk.micros);
    }
    TakeUntil(INT64_MAX);
    Check(!framing_.NextDeadline(), "a deadline after the last event");
    return std::move(events_);
  }

 private:
  // Next at nowMicros until it hands out nothing.
  void Take(int64_t nowMicros) {
    for (;;) {
      serial::LineFrame frame;
      const serial::LineEvent kind = framing_.Next(nowMicros, &frame);
      if (kind == serial::LineEvent::kNone) break;
      ReferenceEvent event{kind, nowMicros, {}};
      if (kind == serial::LineEvent::kFrame) {
        event.frame.push_back(frame.address);
        event.frame.insert(event.frame.end(), frame.pdu.begin(),
                           frame.pdu.end());
        CheckReply(frame);
      }
      events_.push_back(std::move(event));
    }
    const std::optional<int64_t> deadline = framing_.NextDeadline();
    Check(!deadline || *deadline > nowMicros,
          "a deadline passed with nothing handed out");
  }

  // Takes the events of every deadline up to untilMicros.
  void TakeUntil(int64_t untilMicros) {
    while (framing_.NextDeadline() && *framing_.NextDeadline() <= untilMicros) {
      Take(*framing_.NextDeadline());
    }
  }

  // The reply of frame's address and PDU, through a framing of the same
  // mode, is that frame again.
  void CheckReply(const serial::LineFrame& frame) const {
    if (frame.pdu.size() > size_t{tcp::kMaxRtuPduBytes}) return;
    // Exactly the room a reply may take, on the heap for the sanitizer.
    auto reply = std::make_unique<uint8_t[]>(serial::kMaxLineReplyBytes);
    const int size = framing_.FrameReply(frame.address, frame.pdu, reply.get());
    Check(size > 0 && size <= serial::kMaxLineReplyBytes, "reply size");
    const std::unique_ptr<serial::LineFraming> back = serial::MakeLineFraming(
        line_.mode, serial::CharacterTimes::For(line_.speed.baud,
                                                line_.speed.bitsPerCharacter));
    back->Received(std::span<const uint8_t>(reply.get(), size), 0);
    const std::optional<int64_t> due = back->NextDeadline();
    Check(due.has_value(), "a reply that makes nothing");
    serial::LineFrame decoded;
    Check(back->Next(*due, &decoded) == serial::LineEvent::kFrame &&
              decoded.address == frame.address &&
              std::equal(decoded.pdu.begin(), decoded.pdu.end(),
                         frame.pdu.begin(), frame.pdu.end()),
          "a reply that does not decode back to its frame");
    Check(back->Next(*due, &decoded) == serial::LineEvent::kNone &&
              !back->NextDeadline(),
          "a reply that makes more than its frame");
  }

  const Line& line_;
  serial::LineFraming& framing_;
  std::vector<ReferenceEvent> events_;
};

void Report(const char* what, const std::vector<ReferenceEvent>& events) {
  std::fprintf(stderr, "%s:\n", what);
  for (const ReferenceEvent& event : events) {
    std::fprintf(stderr, "  %d at %lld, %zu bytes\n", int(event.kind),
                 static_cast<long long>(event.micros), event.frame.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Line line = ParseInput(data, size);
  const std::unique_ptr<serial::LineFraming> framing = serial::MakeLineFraming(
      line.mode, serial::CharacterTimes::For(line.speed.baud,
                                             line.speed.bitsPerCharacter));
  const std::vector<ReferenceEvent> events = Feeder(line, *framing).Feed();
  const std::vector<ReferenceEvent> reference =
      line.mode == serial::LineMode::kRtu
          ? fuzz::ReferenceRtuEvents(line.stream, line.speed)
          : fuzz::ReferenceAsciiEvents(line.stream);
  if (events != reference) {
    Report("framing", events);
    Report("reference", reference);
  }
  Check(events == reference, "events differ from the reference's");
  return 0;
}
