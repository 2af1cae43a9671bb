// The ASCII framing of a serial line: frames from ':' to CR LF in hex
// digits, fed in chunks, and the 1 s that a frame has to end.

#include "host/serial/ascii_line_framing.h"

#include <gtest/gtest.h>

#include <string>

#include "line_feed.h"

namespace modbus_server::serial {
namespace {

const Bytes kRead = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
// The LRC is the two's complement of the byte sum: 01 + 03 + 01 = 05, and 0x100 - 0x05 = 0xFB.
const std::string kReadText = ":010300000001FB\r\n";
// The sum is 0x1BE, of which only the low byte 0xBE counts, so the LRC is 0x42. That is the ending
// the mixed-case text below spells out by hand.
const Bytes kWrite = {0x0A, 0x06, 0x00, 0x01, 0xBE, 0xEF};

// Chunks of text at most size characters each, gapMicros apart.
std::vector<Chunk> InPieces(const std::string& text, size_t size,
                            int64_t gapMicros) {
  std::vector<Chunk> chunks;
  for (size_t at = 0; at < text.size(); at += size) {
    // The first piece carries the gap as well, which only shifts the start. What counts against
    // the 1 s is the gaps after the ':': the 17 characters of kReadText sent singly at 50'000
    // apart take 16 * 50'000 = 800'000 microseconds.
    chunks.push_back({gapMicros, Text(text.substr(at, size))});
  }
  return chunks;
}

// The longest decodable frame: the address, 254 PDU bytes and the LRC,
// 512 digits.
Bytes LongestBytes() {
  Bytes bytes(1 + 254);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // As 7 is odd, the loop gives 255 different values, so a byte lost or moved on the way changes
    // the result.
    bytes[i] = static_cast<uint8_t>(i * 7);
  }
  bytes[1] = 0x10;
  return bytes;
}

TEST(AsciiLineFraming, FramesAndFaultsOfTimedChunks) {
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Event> events;
  };
  const std::string longest = AsciiOf(LongestBytes());
  // These two sit just past the limit of 512 digits and fail differently. 513 digits leave half a
  // byte over and are expected as a broken frame, while the 514th completes a 257th byte and makes
  // an overrun.
  const std::string digits513 = ":" + std::string(513, '0') + "\r\n";
  const std::string digits514 = ":" + std::string(514, '0') + "\r\n";
  // Each failed frame makes exactly one fault: whatever follows it, up to the next ':', is skipped
  // without an event, as is junk between frames. In the timed cases the limit itself is already
  // too late: a rest that arrives 999'999 after the ':' completes the frame, one at 1'000'000
  // finds it dropped and counts as junk. In the last case the end comes 1'200'000 after the first
  // ':' but 600'000 after the second, which restarted the clock.
  const Case cases[] = {
      {"a frame", {{0, Text(kReadText)}}, {FrameEvent(kRead)}},
      {"a frame in lower case",
       {{0, Text(AsciiOf(kWrite, true))}},
       {FrameEvent(kWrite)}},
      {"a frame in mixed case",
       {{0, Text(":0A060001bEeF42\r\n")}},
       {FrameEvent(kWrite)}},
      {"a frame a character at a time",
       InPieces(kReadText, 1, 50'000),
       {FrameEvent(kRead)}},
      {"two frames in one chunk",
       {{0, Text(kReadText + AsciiOf(kWrite))}},
       {FrameEvent(kRead), FrameEvent(kWrite)}},
      {"the longest frame",
       InPieces(longest, 100, 1000),
       {FrameEvent(LongestBytes())}},
      {"a bad LRC",
       {{0, Text(":010300000001FC\r\n")}},
       {Fault(LineEvent::kChecksumError)}},
      {"a ':' inside a frame starts it again",
       {{0, Text(":0103" + kReadText)}},
       {Fault(LineEvent::kBrokenFrame), FrameEvent(kRead)}},
      {"a ':' after a CR starts it again",
       {{0, Text(":0103\r" + kReadText)}},
       {Fault(LineEvent::kBrokenFrame), FrameEvent(kRead)}},
      {"junk around frames",
       {{0, Text("\r\nxyz 0103\n")},
        {10, Text(kReadText + "FB\r\n?" + AsciiOf(kWrite) + "0")}},
       {FrameEvent(kRead), FrameEvent(kWrite)}},
      {"a character not hex inside",
       {{0, Text(":0103 00000001FB\r\n" + AsciiOf(kWrite))}},
       {Fault(LineEvent::kBrokenFrame), FrameEvent(kWrite)}},
      {"CR without LF",
       {{0, Text(":010300000001FB\rX\n")}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"LF without CR",
       {{0, Text(":010300000001FB\n")}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"an odd number of digits",
       {{0, Text(":010300000001F\r\n")}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"no PDU", {{0, Text(":01FF\r\n")}}, {Fault(LineEvent::kBrokenFrame)}},
      {"no digits", {{0, Text(":\r\n")}}, {Fault(LineEvent::kBrokenFrame)}},
      {"513 digits",
       InPieces(digits513, 200, 0),
       {Fault(LineEvent::kBrokenFrame)}},
      {"514 digits, then a frame",
       {{0, Text(digits514)}, {0, Text(kReadText)}},
       {Fault(LineEvent::kOverrun), FrameEvent(kRead)}},
      {"ended just within 1 s",
       {{0, Text(":01030000")}, {999'999, Text("0001FB\r\n")}},
       {FrameEvent(kRead)}},
      {"not ended within 1 s, then a frame",
       {{0, Text(":01030000")},
        {1'000'000, Text("0001FB\r\n")},
        {10, Text(kReadText)}},
       {Fault(LineEvent::kBrokenFrame), FrameEvent(kRead)}},
      {"a CR with no LF within 1 s",
       {{0, Text(":010300000001FB\r")}},
       {Fault(LineEvent::kBrokenFrame)}},
      {"1 s counts from the last ':'",
       {{0, Text(":0103")},
        {600'000, Text(":01030000")},
        {600'000, Text("0001FB\r\n")}},
       {Fault(LineEvent::kBrokenFrame), FrameEvent(kRead)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new framing for each case, so that no half-received frame or running deadline carries
    // over.
    AsciiLineFraming framing;
    // Events compare by kind and bytes only, so this does not check when they came; the next test
    // does.
    EXPECT_EQ(Feed(framing, c.chunks), c.events);
  }
}

// A frame is due as soon as its LF has come; one that has not ended is
// dropped 1 s after its ':', and not a microsecond before.
TEST(AsciiLineFraming, EventsComeWhenDue) {
  AsciiLineFraming framing;
  LineFrame frame;
  EXPECT_FALSE(framing.NextDeadline());
  // One chunk holds a whole frame and the start of another. The finished frame is due at once, at
  // 2000; the second ':' has the same arrival time, so its limit is 2000 + 1'000'000 = 1'002'000.
  framing.Received(Text(kReadText + ":0103"), 2000);
  EXPECT_EQ(framing.NextDeadline(), 2000);
  EXPECT_EQ(framing.Next(2000, &frame), LineEvent::kFrame);
  EXPECT_EQ(framing.Next(2000, &frame), LineEvent::kNone);
  EXPECT_EQ(framing.NextDeadline(), 1'002'000);
  // More digits make the framing due at their own arrival time, even though no event comes of
  // them. After Next has looked at them the deadline returns to 1'002'000: digits do not extend
  // the limit.
  framing.Received(Text("00"), 500'000);
  EXPECT_EQ(framing.NextDeadline(), 500'000);
  EXPECT_EQ(framing.Next(1'001'999, &frame), LineEvent::kNone);
  EXPECT_EQ(framing.NextDeadline(), 1'002'000);
  EXPECT_EQ(framing.Next(1'002'000, &frame), LineEvent::kBrokenFrame);
  EXPECT_FALSE(framing.NextDeadline());
}

}  // namespace
}  // namespace modbus_server::serial
