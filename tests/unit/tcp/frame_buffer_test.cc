// The framing of a byte stream into request frames, fed a byte at a time
// and all at once.

#include "host/tcp/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace modbus_server::tcp {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds stream to buffer in pieces of at most piece bytes and returns the
// frames taken, then the last result: kNeedBytes when the stream ran out.
FrameBuffer::Result FrameAll(FrameBuffer& buffer, const Bytes& stream,
                             size_t piece, std::vector<Bytes>* frames) {
  size_t received = 0;
  for (;;) {
    MbapHeader header;
    std::span<const uint8_t> frame;
    const FrameBuffer::Result result = buffer.Take(&header, &frame);
    if (result == FrameBuffer::Result::kFrame) {
      frames->emplace_back(frame.begin(), frame.end());
      continue;
    }
    if (result == FrameBuffer::Result::kNotModbus ||
        received == stream.size()) {
      return result;
    }
    const std::span<uint8_t> room = buffer.Room();
    EXPECT_FALSE(room.empty());
    const size_t n = std::min({piece, room.size(), stream.size() - received});
    std::memcpy(room.data(), stream.data() + received, n);
    buffer.Received(static_cast<int>(n));
    received += n;
  }
}

const Bytes kRead = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10};
const Bytes kWrite = {0, 2, 0, 0, 0, 9, 1, 16, 0, 0, 0, 1, 2, 0xAB, 0xCD};

TEST(FrameBuffer, BackToBackFramesWhateverThePieces) {
  Bytes stream = kRead;
  stream.insert(stream.end(), kWrite.begin(), kWrite.end());
  stream.insert(stream.end(), kRead.begin(), kRead.begin() + 9);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{13}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameBuffer buffer;
    std::vector<Bytes> frames;
    EXPECT_EQ(FrameAll(buffer, stream, piece, &frames),
              FrameBuffer::Result::kNeedBytes);
    EXPECT_EQ(frames, (std::vector<Bytes>{kRead, kWrite}));
    // The truncated third frame stays held, waiting for its bytes.
    EXPECT_EQ(buffer.Held(), 9);
    EXPECT_FALSE(buffer.Empty());
  }
}

TEST(FrameBuffer, HeadersThatAreNotModbusStopTheFraming) {
  struct Case {
    const char* name;
    Bytes header;
  };
  const Case cases[] = {
      {"protocol 1", {0, 3, 0, 1, 0, 6, 1}},
      {"length 1", {0, 3, 0, 0, 0, 1, 1}},
      {"length 263", {0, 3, 0, 0, 1, 7, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = kRead;
    stream.insert(stream.end(), c.header.begin(), c.header.end());
    stream.insert(stream.end(), kRead.begin(), kRead.end());
    FrameBuffer buffer;
    std::vector<Bytes> frames;
    EXPECT_EQ(FrameAll(buffer, stream, 3, &frames),
              FrameBuffer::Result::kNotModbus);
    EXPECT_EQ(frames, std::vector<Bytes>{kRead});
  }
}

// A stream of the longest frames, received as much as fits each time: the
// buffer always has room for the rest of a frame it has begun.
TEST(FrameBuffer, LongestFramesFitWhateverIsHeld) {
  Bytes longest(kMaxFrameBytes, 0);
  longest[4] = kMaxLengthField >> 8;
  longest[5] = kMaxLengthField & 0xFF;
  longest[7] = 16;
  Bytes stream;
  for (int i = 0; i < 5; ++i) {
    stream.insert(stream.end(), longest.begin(), longest.end());
    stream.insert(stream.end(), kRead.begin(), kRead.end());
  }
  FrameBuffer buffer;
  std::vector<Bytes> frames;
  EXPECT_EQ(FrameAll(buffer, stream, stream.size(), &frames),
            FrameBuffer::Result::kNeedBytes);
  EXPECT_EQ(frames.size(), 10u);
  EXPECT_TRUE(buffer.Empty());
}

}  // namespace
}  // namespace modbus_server::tcp
