/*
 * Cuts RTU requests out of a byte buffer and answers them. Room offers the free tail, Received
 * counts what was put there, Take finds the next whole frame and Serve answers it. frame_ points
 * into the buffer, and both Take and Room may move the bytes, so Serve must come before the next
 * call of either.
 */
#include "host/tcp/rtu_stream_framing.h"

#include <cstring>
#include <memory>

#include "util/contract.h"

namespace modbus_server::tcp {

void RtuStreamFraming::Compact() {
  if (begin_ == 0) return;
  std::memmove(bytes_, bytes_ + begin_, static_cast<size_t>(end_ - begin_));
  end_ -= begin_;
  begin_ = 0;
}

void RtuStreamFraming::DropAll(std::atomic<uint64_t>& counter) {
  ++counter;
  begin_ = end_ = 0;
}

StreamFraming::Taken RtuStreamFraming::Take(std::string*) {
  Compact();
  for (;;) {
    if (end_ < kMinRtuFrameBytes) return Taken::kNeedBytes;
    const std::span<const uint8_t> held(bytes_, static_cast<size_t>(end_));
    int size = RtuRequestBytes(held);
    if (size == kRtuNeedsBytes) return Taken::kNeedBytes;
    // A function that cannot be sized: what has come is the frame, if its
    // CRC says so.
    if (size == kRtuUnknownFunction) size = end_;
    // Function 23 with byte count 244 sizes to 13 + 244 = 257 and is an overrun; 243 gives 256 and
    // still fits.
    if (size > kMaxRtuFrameBytes) {
      DropAll(counters_.overruns);
      continue;
    }
    if (end_ < size) return Taken::kNeedBytes;
    frame_ = held.first(static_cast<size_t>(size));
    if (!RtuCrcMatches(frame_)) {
      DropAll(counters_.checksumErrors);
      // Nothing is held now, so the next pass returns kNeedBytes.
      continue;
    }
    // Only marks the frame as taken: its bytes stay put for Serve until the next Compact.
    begin_ = size;
    return Taken::kRequest;
  }
}

StreamFraming::Answer RtuStreamFraming::Serve(ClientSession& session,
                                              uint8_t* reply, int* replyBytes,
                                              std::string*) {
  uint8_t pdu[kMaxReplyPduBytes];
  const int pduBytes = ServeForStation(
      stations_, frame_[0], frame_.subspan(1, frame_.size() - 1 - kRtuCrcBytes),
      session, counters_, pdu);
  // *replyBytes is left unset here, so the caller must go by the Answer.
  if (pduBytes == 0) return Answer::kNoReply;
  *replyBytes = WriteRtuFrame(
      frame_[0], std::span<const uint8_t>(pdu, static_cast<size_t>(pduBytes)),
      reply);
  return Answer::kReply;
}

std::span<uint8_t> RtuStreamFraming::Room() {
  Compact();
  return std::span<uint8_t>(bytes_ + end_,
                            static_cast<size_t>(kCapacity - end_));
}

void RtuStreamFraming::Received(int count) {
  // begin_ is 0 only if no request was taken since Room; otherwise the bytes would not lie where
  // Room pointed.
  MODBUS_SERVER_REQUIRE(begin_ == 0 && 0 < count && count <= kCapacity - end_);
  end_ += count;
}

MakeStreamFraming RtuStreamFramings(const StationSet& stations,
                                    ListenerCounters& counters) {
  // Each call makes a framing with its own buffer, while all share stations and counters.
  return [&stations, &counters] {
    return std::make_unique<RtuStreamFraming>(stations, counters);
  };
}

}  // namespace modbus_server::tcp
