#include "host/tcp/frame_buffer.h"

#include <cstring>

#include "util/contract.h"

namespace modbus_server::tcp {

void FrameBuffer::Compact() {
  if (begin_ == 0) return;
  std::memmove(bytes_, bytes_ + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

FrameBuffer::Result FrameBuffer::Take(MbapHeader* header,
                                      std::span<const uint8_t>* frame) {
  Compact();
  if (end_ < kMbapHeaderBytes) return Result::kNeedBytes;
  *header = ParseMbapHeader(std::span<const uint8_t>(bytes_, end_));
  if (!header->IsModbus()) return Result::kNotModbus;
  if (end_ < header->FrameBytes()) return Result::kNeedBytes;
  *frame = std::span<const uint8_t>(bytes_, header->FrameBytes());
  begin_ = header->FrameBytes();
  return Result::kFrame;
}

std::span<uint8_t> FrameBuffer::Room() {
  Compact();
  return std::span<uint8_t>(bytes_ + end_, kCapacity - end_);
}

void FrameBuffer::Received(int count) {
  MODBUS_SERVER_REQUIRE(begin_ == 0 && 0 < count && count <= kCapacity - end_);
  end_ += count;
}

}  // namespace modbus_server::tcp
