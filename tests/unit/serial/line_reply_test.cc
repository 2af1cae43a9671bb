// The replies of both framings, as they go out and as they come back in
// through a framing of the same mode.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/serial/line_framing.h"
#include "line_feed.h"

namespace modbus_server::serial {
namespace {

const CharacterTimes kTimes = CharacterTimes::For(19200, 11);

Bytes Reply(LineMode mode, uint8_t address, const Bytes& pdu) {
  const std::unique_ptr<LineFraming> framing = MakeLineFraming(mode, kTimes);
  Bytes out(kMaxLineReplyBytes);
  // The buffer starts at the largest size a reply can have, since FrameReply reports the length
  // only after writing; the rest is cut off here.
  out.resize(framing->FrameReply(address, pdu, out.data()));
  return out;
}

TEST(LineReply, RepliesAsTheyGoOut) {
  const Bytes pdu = {0x03, 0x02, 0x00, 0x2A};
  EXPECT_EQ(Reply(LineMode::kRtu, 0x01, pdu),
            WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A}));
  // The bytes add up to 0x30, so the LRC is 0x100 - 0x30 = 0xD0.
  EXPECT_EQ(Reply(LineMode::kAscii, 0x01, pdu), Text(":010302002AD0\r\n"));
  // Upper-case digits.
  EXPECT_EQ(Reply(LineMode::kAscii, 0xAB, {0xCD}), Text(":ABCD88\r\n"));
}

TEST(LineReply, TheLongestReplyIsTheAsciiOneOfTheLongestPdu) {
  // For a PDU of n bytes ASCII takes 2n + 7 characters: ':', two digits each for address, PDU and
  // LRC, then CR LF. RTU takes n + 3 bytes, so the ASCII form sets the buffer size.
  const Bytes pdu(tcp::kMaxRtuPduBytes, 0xFF);
  EXPECT_EQ(Reply(LineMode::kAscii, 0xFF, pdu).size(),
            size_t{kMaxLineReplyBytes});
  EXPECT_EQ(Reply(LineMode::kRtu, 0xFF, pdu).size(),
            size_t{tcp::kMaxRtuFrameBytes});
}

TEST(LineReply, RepliesDecodeBackToThemselves) {
  Bytes longest(tcp::kMaxRtuPduBytes);
  for (size_t i = 0; i < longest.size(); ++i) {
    longest[i] = static_cast<uint8_t>(255 - i);
  }
  // The third PDU contains 0x3A and 0x0D, the codes of ':' and CR. As data they must not start or
  // end a frame in either mode.
  const Bytes pdus[] = {
      {0x11}, {0x83, 0x02}, {0x03, 0x02, 0x3A, 0x0D}, longest};
  for (const LineMode mode : {LineMode::kRtu, LineMode::kAscii}) {
    for (const Bytes& pdu : pdus) {
      for (const uint8_t address : {0, 1, 247, 255}) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(mode) << ", address " << int(address)
                     << ", PDU of " << pdu.size());
        Bytes frame = {address};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        const std::unique_ptr<LineFraming> framing =
            MakeLineFraming(mode, kTimes);
        // The whole reply arrives as one chunk, so its event comes from the deadlines Feed runs
        // through afterwards. Exactly one event may come out, holding address and PDU without the
        // check bytes.
        EXPECT_EQ(Feed(*framing, {{0, Reply(mode, address, pdu)}}),
                  std::vector<Event>{FrameEvent(frame)});
      }
    }
  }
}

}  // namespace
}  // namespace modbus_server::serial
