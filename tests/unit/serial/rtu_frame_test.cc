// RTU frames: the CRC against known frames, and the size of a request
// told from its first bytes.

#include "host/tcp/rtu_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace modbus_server::tcp {
namespace {

using Bytes = std::vector<uint8_t>;

// Empty input gives 0xFFFF, the value the CRC starts from, so the first case pins the start value
// apart from the bit steps.
TEST(RtuFrame, Crc16OfKnownFrames) {
  struct Case {
    Bytes bytes;
    uint16_t crc;  // sent low byte first
  };
  const Case cases[] = {
      {{}, 0xFFFF},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
      {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x8776},
      {{0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x0B98},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc16(c.bytes), c.crc);
  }
}

TEST(RtuFrame, WrittenFramesCarryTheirCrcLowByteFirst) {
  const Bytes pdu = {0x03, 0x00, 0x00, 0x00, 0x0A};
  uint8_t out[kMaxRtuFrameBytes];
  // One address byte, five PDU bytes and two CRC bytes make 8. The CRC of the first six is 0xCDC5,
  // so 0xC5 goes out before 0xCD.
  ASSERT_EQ(WriteRtuFrame(0x01, pdu, out), 8);
  EXPECT_EQ(Bytes(out, out + 8),
            (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  EXPECT_TRUE(RtuCrcMatches(std::span<const uint8_t>(out, 8)));
  // Flipping a bit of the last byte changes only the stored CRC, so the check must compare its
  // high byte too.
  out[7] ^= 0x80;
  EXPECT_FALSE(RtuCrcMatches(std::span<const uint8_t>(out, 8)));

  // The largest PDU fills out to its last byte, so the whole array can be checked as one frame.
  const Bytes longest(kMaxRtuPduBytes, 0xA5);
  EXPECT_EQ(WriteRtuFrame(0xF7, longest, out), kMaxRtuFrameBytes);
  EXPECT_TRUE(RtuCrcMatches(out));
}

TEST(RtuFrame, RequestSizeFromItsFirstBytes) {
  struct Case {
    Bytes start;
    int bytes;
  };
  // Sizes include the address and the CRC. A function with a byte count stays undecided until that
  // byte is in: 0x10 with a count of 4 has 7 bytes up to the count, then 4 and 2, which gives 13.
  // For 0x17 the count is the 11th byte, so 6 gives 11 + 6 + 2 = 19.
  const Case cases[] = {
      {{}, kRtuNeedsBytes},
      {{0x01}, kRtuNeedsBytes},
      {{0x01, 0x01}, 8},
      {{0x01, 0x02}, 8},
      {{0x01, 0x03}, 8},
      {{0x01, 0x04}, 8},
      {{0x01, 0x05}, 8},
      {{0x01, 0x06}, 8},
      {{0x01, 0x07}, 4},
      {{0x01, 0x08}, 8},
      {{0x01, 0x0B}, 4},
      {{0x01, 0x0C}, 4},
      {{0x01, 0x0F, 0, 0, 0, 9}, kRtuNeedsBytes},
      {{0x01, 0x0F, 0, 0, 0, 9, 2}, 11},
      {{0x01, 0x10, 0, 0, 0, 2}, kRtuNeedsBytes},
      {{0x01, 0x10, 0, 0, 0, 2, 4}, 13},
      {{0x01, 0x10, 0, 0, 0, 0x7B, 0xF6}, 255},
      {{0x01, 0x11}, 4},
      {{0x01, 0x16}, 10},
      {{0x01, 0x17, 0, 0, 0, 1, 0, 0, 0, 3}, kRtuNeedsBytes},
      {{0x01, 0x17, 0, 0, 0, 1, 0, 0, 0, 3, 6}, 19},
      {{0x01, 0x2B}, kRtuNeedsBytes},
      {{0x01, 0x2B, 0x0E}, 7},
      {{0x01, 0x2B, 0x0D}, kRtuUnknownFunction},
      {{0x01, 0x00}, kRtuUnknownFunction},
      {{0x01, 0x09}, kRtuUnknownFunction},
      {{0x01, 0x14}, kRtuUnknownFunction},
      {{0x01, 0x18}, kRtuUnknownFunction},
      {{0x01, 0x83}, kRtuUnknownFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.start));
    EXPECT_EQ(RtuRequestBytes(c.start), c.bytes);
  }
}

}  // namespace
}  // namespace modbus_server::tcp
