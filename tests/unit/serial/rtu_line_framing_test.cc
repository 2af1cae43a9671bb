// The RTU framing of a serial line: frames delimited by silence, fed in
// chunks with the gaps between them.

#include "host/serial/rtu_line_framing.h"

#include <gtest/gtest.h>

#include "line_feed.h"

namespace modbus_server::serial {
namespace {

// 9600 baud, 8E1: 11 bits a character, 1145.8 us.
const CharacterTimes k9600 = CharacterTimes::For(9600, 11);
// The limit inside a frame is rounded down and the one between frames up, so whole microseconds
// never make either rule looser: 1718.75 becomes 1718 and 4010.4 becomes 4011.
constexpr int64_t kInter9600 = 1718;  // 1.5 characters, 1718.75 us
constexpr int64_t kFrame9600 = 4011;  // 3.5 characters, 4010.4 us
const CharacterTimes k38400 = CharacterTimes::For(38400, 11);

// The bodies without CRC are what the expected events are built from; the 8-byte frames with CRC
// are what goes over the line.
const Bytes kRead = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
const Bytes kReadFrame = WithCrc(kRead);
const Bytes kWrite = {0x11, 0x06, 0x00, 0x01, 0x00, 0x03};
const Bytes kWriteFrame = WithCrc(kWrite);

// Takes the half-open range from..to, which must lie within bytes; Slice(kReadFrame, 0, 3) and
// Slice(kReadFrame, 3, 8) together give the whole frame.
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

// A chunk a byte, each gapMicros after the one before.
std::vector<Chunk> ByteByByte(const Bytes& bytes, int64_t gapMicros) {
  std::vector<Chunk> chunks;
  // The first byte carries the gap too, but it falls on an idle line, where there is no frame for
  // it to break.
  for (const uint8_t byte : bytes) chunks.push_back({gapMicros, {byte}});
  return chunks;
}

// The first argument is a copy, so appending to it leaves the shared frame constants as they are.
Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes Corrupted(Bytes frame) {
  // The last byte belongs to the CRC, so the length and the body stay right and only the checksum
  // can fail.
  frame.back() ^= 0x01;
  return frame;
}

// The longest frame: an address, 253 PDU bytes and the CRC.
Bytes LongestFrame() {
  Bytes body(1 + 253);
  // The values run from 0 to 253 without repeating, so a lost or moved byte shows up in the
  // comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  body[1] = 0x10;
  return WithCrc(body);
}

TEST(RtuLineFraming, CharacterTimesAtEachSpeed) {
  struct Case {
    uint32_t baud;
    int bits;
    int64_t inter;
    int64_t frame;
  };
  // At 1200 baud with 11 bits a character takes 9166.7 us, so 1.5 of them are exactly 13750 and
  // 3.5 are 32083.3, rounded up to 32084. From 19201 baud on, the times are fixed at 750 and 1750
  // whatever the character length.
  const Case cases[] = {
      {1200, 11, 13750, 32084},
      {9600, 11, kInter9600, kFrame9600},
      {9600, 10, 1562, 3646},
      {10000, 10, 1500, 3500},  // exact: neither rounds
      {19200, 11, 859, 2006},
      {19200, 10, 781, 1823},
      {19201, 11, 750, 1750},
      {38400, 11, 750, 1750},
      {115200, 10, 750, 1750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.bits);
    const CharacterTimes times = CharacterTimes::For(c.baud, c.bits);
    EXPECT_EQ(times.interCharacterMicros, c.inter);
    EXPECT_EQ(times.interFrameMicros, c.frame);
  }
}

TEST(RtuLineFraming, FramesAndFaultsOfTimedChunks) {
  struct Case {
    const char* name;
    CharacterTimes times;
    // Each chunk carries the silence before it. An empty chunk does not restart that silence: 1000
    // us, nothing, then 1000 us more count as 2000, which is over 1718 and breaks the frame.
    std::vector<Chunk> chunks;
    // The events are compared in order and in number, so a second fault for the same stretch of
    // bytes fails the case as well.
    std::vector<Event> events;
  };
  const Bytes longest = LongestFrame();
  Bytes tooLong = longest;
  // One byte more than the 256 a frame may have.
  tooLong.push_back(0);
  // A silence of 3.5 characters ends a frame; one between 1.5 and 3.5 spoils it, and the bytes on
  // both sides share a single kBrokenFrame. Fewer than 4 bytes are a broken frame, while 4 or more
  // get their CRC checked, so an 8-byte frame split 3 and 5 gives kBrokenFrame then
  // kChecksumError, and split 5 and 3 the reverse. An overrun is reported once, however many bytes
  // follow, and the next full silence lets a good frame through again.
  const Case cases[] = {
      {"a frame in one chunk", k9600, {{0, kReadFrame}}, {FrameEvent(kRead)}},
      {"a frame a byte at a time, 1.5 characters apart",
       k9600,
       ByteByByte(kReadFrame, kInter9600),
       {FrameEvent(kRead)}},
      {"a frame in three chunks",
       k9600,
       {{0, Slice(kReadFrame, 0, 2)},
        {100, Slice(kReadFrame, 2, 5)},
        {kInter9600, Slice(kReadFrame, 5, 8)}},
       {FrameEvent(kRead)}},
      {"the shortest frame: address, function code, CRC",
       k9600,
       {{0, WithCrc({0x05, 0x07})}},
       {FrameEvent({0x05, 0x07})}},
      {"the longest frame",
       k9600,
       {{0, longest}},
       {FrameEvent(Slice(longest, 0, 254))}},
      {"a bad CRC",
       k9600,
       {{0, Corrupted(kReadFrame)}},
       {Fault(LineEvent::kChecksumError)}},
      {"too short",
       k9600,
       {{0, Slice(kReadFrame, 0, 3)}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"one byte", k9600, {{0, {0x01}}}, {Fault(LineEvent::kBrokenFrame)}},
      {"split by a silence after 3 bytes",
       k9600,
       {{0, Slice(kReadFrame, 0, 3)}, {kFrame9600, Slice(kReadFrame, 3, 8)}},
       {Fault(LineEvent::kBrokenFrame), Fault(LineEvent::kChecksumError)}},
      {"split by a silence after 5 bytes",
       k9600,
       {{0, Slice(kReadFrame, 0, 5)}, {kFrame9600, Slice(kReadFrame, 5, 8)}},
       {Fault(LineEvent::kChecksumError), Fault(LineEvent::kBrokenFrame)}},
      {"a gap just over 1.5 characters inside",
       k9600,
       {{0, Slice(kReadFrame, 0, 4)},
        {kInter9600 + 1, Slice(kReadFrame, 4, 8)}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"a gap just under 3.5 characters inside",
       k9600,
       {{0, Slice(kReadFrame, 0, 4)},
        {kFrame9600 - 1, Slice(kReadFrame, 4, 8)}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"a gap that breaks a frame, across an empty chunk",
       k9600,
       {{0, Slice(kReadFrame, 0, 4)},
        {1000, {}},
        {1000, Slice(kReadFrame, 4, 8)}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"frames 3.5 characters apart",
       k9600,
       {{0, kReadFrame}, {kFrame9600, kWriteFrame}, {kFrame9600, kReadFrame}},
       {FrameEvent(kRead), FrameEvent(kWrite), FrameEvent(kRead)}},
      {"frames a microsecond short of 3.5 characters apart",
       k9600,
       {{0, kReadFrame}, {kFrame9600 - 1, kWriteFrame}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"two frames in one chunk: one frame with a bad CRC",
       k9600,
       {{0, Joined(kReadFrame, kWriteFrame)}},
       {Fault(LineEvent::kChecksumError)}},
      {"257 bytes, then a frame",
       k9600,
       {{0, tooLong}, {kFrame9600, kWriteFrame}},
       {Fault(LineEvent::kOverrun), FrameEvent(kWrite)}},
      {"an overrun over many chunks, then a frame",
       k9600,
       {{0, Bytes(200, 0x55)},
        {100, Bytes(57, 0x55)},
        {100, Bytes(1000, 0x55)},
        {kFrame9600, kReadFrame}},
       {Fault(LineEvent::kOverrun), FrameEvent(kRead)}},
      {"above 19200 baud: 750 us inside a frame",
       k38400,
       ByteByByte(kReadFrame, 750),
       {FrameEvent(kRead)}},
      {"above 19200 baud: 751 us inside a frame",
       k38400,
       {{0, Slice(kReadFrame, 0, 4)}, {751, Slice(kReadFrame, 4, 8)}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"above 19200 baud: frames 1750 us apart",
       k38400,
       {{0, kReadFrame}, {1750, kWriteFrame}},
       {FrameEvent(kRead), FrameEvent(kWrite)}},
      {"above 19200 baud: frames 1749 us apart",
       k38400,
       {{0, kReadFrame}, {1749, kWriteFrame}},
       {Fault(LineEvent::kBrokenFrame)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh framing, so bytes or faults left by one case cannot reach the next.
    RtuLineFraming framing(c.times);
    EXPECT_EQ(Feed(framing, c.chunks), c.events);
  }
}

// A frame is due the moment the silence after it reaches 3.5 characters,
// and not a microsecond before.
TEST(RtuLineFraming, AFrameIsDueAtItsDeadline) {
  RtuLineFraming framing(k9600);
  LineFrame frame;
  // With no bytes received there is no silence to time, so there is no deadline and Next yields
  // nothing.
  EXPECT_FALSE(framing.NextDeadline());
  EXPECT_EQ(framing.Next(5000, &frame), LineEvent::kNone);
  framing.Received(Slice(kReadFrame, 0, 3), 5000);
  EXPECT_EQ(framing.NextDeadline(), 5000 + kFrame9600);
  // The gap of 1000 us is below 1718, so these bytes continue the same frame. The deadline counts
  // from the latest bytes and moves from 9011 to 10011.
  framing.Received(Slice(kReadFrame, 3, 8), 6000);
  EXPECT_EQ(framing.NextDeadline(), 6000 + kFrame9600);
  EXPECT_EQ(framing.Next(6000 + kFrame9600 - 1, &frame), LineEvent::kNone);
  ASSERT_EQ(framing.Next(6000 + kFrame9600, &frame), LineEvent::kFrame);
  EXPECT_EQ(frame.address, 0x01);
  // The PDU leaves out the address and the CRC: bytes 1 to 5 of kRead.
  EXPECT_EQ(Bytes(frame.pdu.begin(), frame.pdu.end()), Slice(kRead, 1, 6));
  EXPECT_FALSE(framing.NextDeadline());
  // Taking the frame emptied the framing, so even the latest possible time does not deliver it
  // twice.
  EXPECT_EQ(framing.Next(INT64_MAX, &frame), LineEvent::kNone);
}

}  // namespace
}  // namespace modbus_server::serial
