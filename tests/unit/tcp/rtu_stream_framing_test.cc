// RTU frames over a TCP stream: cut out by their function code however the
// stream splits them, dropped with what came with them when their CRC is
// wrong, and answered with an RTU frame of their station.

#include "host/tcp/rtu_stream_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tcp_test_support.h"

namespace modbus_server::tcp::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t address, const Bytes& pdu) {
  Bytes frame(kMaxRtuFrameBytes);
  frame.resize(static_cast<size_t>(WriteRtuFrame(address, pdu, frame.data())));
  return frame;
}

class RtuStreamFramingTest : public ::testing::Test {
 protected:
  // Unit 211 is these tests' own.
  const StationSet stations_ = StationSet::Of({211});
  ServeRules rules_;
  ServeLog log_{nullptr};
  ListenerCounters counters_;
  ClientSession session_{SharedServer::Get().gateway(), rules_, log_, "test",
                         kReadWrite};
  RtuStreamFraming framing_{stations_, counters_};

  // Feeds bytes in pieces of piece bytes and serves every request that
  // they complete; returns the reply frames.
  std::vector<Bytes> Feed(const Bytes& bytes, size_t piece) {
    std::vector<Bytes> replies;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t count = std::min(piece, bytes.size() - at);
      const std::span<uint8_t> room = framing_.Room();
      EXPECT_GE(room.size(), count);
      std::copy_n(bytes.begin() + static_cast<long>(at), count, room.begin());
      framing_.Received(static_cast<int>(count));
      std::string why;
      while (framing_.Take(&why) == StreamFraming::Taken::kRequest) {
        uint8_t reply[kMaxStreamReplyBytes];
        int size = 0;
        if (framing_.Serve(session_, reply, &size, &why) ==
            StreamFraming::Answer::kReply) {
          replies.emplace_back(reply, reply + size);
        }
      }
    }
    return replies;
  }
};

TEST_F(RtuStreamFramingTest, RequestsAreCutOutHoweverTheStreamSplitsThem) {
  const Bytes write = Frame(211, {0x06, 0x00, 0x05, 0xAB, 0xCD});
  const Bytes read = Frame(211, {0x03, 0x00, 0x05, 0x00, 0x01});
  const Bytes writeMany =
      Frame(211, {0x10, 0x00, 0x06, 0x00, 0x02, 0x04, 1, 2, 3, 4});
  Bytes stream = write;
  stream.insert(stream.end(), read.begin(), read.end());
  stream.insert(stream.end(), writeMany.begin(), writeMany.end());
  for (const size_t piece : {size_t{1}, size_t{3}, stream.size()}) {
    const std::vector<Bytes> replies = Feed(stream, piece);
    ASSERT_EQ(replies.size(), 3u) << "pieces of " << piece;
    EXPECT_EQ(replies[0], write);
    EXPECT_EQ(replies[1], Frame(211, {0x03, 0x02, 0xAB, 0xCD}));
    EXPECT_EQ(replies[2], Frame(211, {0x10, 0x00, 0x06, 0x00, 0x02}));
    EXPECT_TRUE(framing_.Empty());
  }
  EXPECT_EQ(counters_.served, 9u);
}

TEST_F(RtuStreamFramingTest, ABadCrcDropsWhatCameWithItAndTheNextIsServed) {
  Bytes bad = Frame(211, {0x06, 0x00, 0x07, 0x11, 0x11});
  bad.back() ^= 0x01;
  const Bytes good = Frame(211, {0x06, 0x00, 0x07, 0x22, 0x22});
  Bytes both = bad;
  both.insert(both.end(), good.begin(), good.end());
  EXPECT_TRUE(Feed(both, both.size()).empty());
  EXPECT_EQ(counters_.checksumErrors, 1u);
  EXPECT_TRUE(framing_.Empty());
  EXPECT_EQ(Feed(good, good.size()), std::vector<Bytes>{good});
}

TEST_F(RtuStreamFramingTest, OtherStationsAndOverrunsGetNoReply) {
  EXPECT_TRUE(Feed(Frame(212, {0x03, 0x00, 0x00, 0x00, 0x01}), 8).empty());
  EXPECT_EQ(counters_.otherAddresses, 1u);
  // FC 23 announcing 255 bytes: longer than any RTU frame.
  Bytes longest = {211, 0x17, 0, 0, 0, 1, 0, 0, 0, 0x7F, 0xFF};
  longest.resize(300, 0x55);
  EXPECT_TRUE(Feed(longest, longest.size()).empty());
  EXPECT_EQ(counters_.overruns, 1u);
  EXPECT_TRUE(framing_.Empty());
}

}  // namespace
}  // namespace modbus_server::tcp::testing
