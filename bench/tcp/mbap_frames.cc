/*
 * Lays out and checks frames as big-endian words at fixed offsets. The builders record beside each
 * request the exact size of its normal reply, and AnswersRequest holds a reply to that size before
 * it looks at any field. FrameSize needs only the length field, so a stream reader can tell when a
 * frame is whole.
 */
#include "bench/tcp/mbap_frames.h"

namespace modbus_server::bench {
namespace {

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

uint16_t Word(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// The header and the PDU's first five bytes, which reads and writes share:
// function, address, quantity.
void PutHead(uint16_t transaction, uint8_t unit, uint8_t function,
             uint16_t address, uint16_t count, size_t size, uint8_t* frame) {
  PutWord(frame, transaction);
  PutWord(frame + 2, 0);
  // The length field counts only what follows it, from byte 6 on: a 12-byte read carries 6.
  PutWord(frame + 4, static_cast<uint16_t>(size - 6));
  frame[6] = unit;
  frame[7] = function;
  PutWord(frame + 8, address);
  PutWord(frame + 10, count);
}

}  // namespace

void BuildRead(uint16_t transaction, uint8_t unit, uint16_t address,
               uint16_t count, Request* request) {
  request->size = 12;
  // Nine bytes come before the words, so 10 registers make a 29-byte reply.
  request->replySize = 9 + 2 * size_t{count};
  PutHead(transaction, unit, kReadHoldingRegisters, address, count,
          request->size, request->bytes);
}

void BuildWrite(uint16_t transaction, uint8_t unit, uint16_t address,
                uint16_t count, uint16_t value, Request* request) {
  request->size = 13 + 2 * size_t{count};
  request->replySize = 12;
  uint8_t* frame = request->bytes;
  PutHead(transaction, unit, kWriteMultipleRegisters, address, count,
          request->size, frame);
  // One byte holds this count: the most registers allowed, 123, give 246.
  frame[12] = static_cast<uint8_t>(2 * count);
  for (size_t i = 0; i < count; ++i) PutWord(frame + 13 + 2 * i, value);
}

size_t FrameSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < 6) return 0;
  // This can reach 65,541, so callers must bound it by their buffer.
  return 6 + size_t{Word(bytes.data() + 4)};
}

bool AnswersRequest(const Request& request, std::span<const uint8_t> reply) {
  const uint8_t* asked = request.bytes;
  // The size test comes first because it guards the indexing after it.
  if (reply.size() != request.replySize ||
      FrameSize(reply) != request.replySize ||
      Word(reply.data()) != Word(asked) || Word(reply.data() + 2) != 0 ||
      reply[6] != asked[6] || reply[7] != asked[7]) {
    return false;
  }
  if (asked[7] == kReadHoldingRegisters) {
    return reply[8] == 2 * Word(asked + 10);
  }
  return Word(reply.data() + 8) == Word(asked + 8) &&
         Word(reply.data() + 10) == Word(asked + 10);
}

}  // namespace modbus_server::bench
