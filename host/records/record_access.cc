#include "host/records/record_access.h"

#include <algorithm>

#include "util/contract.h"

namespace modbus_server::records {

uint32_t LittleEndianAt(const uint8_t* bytes, size_t size) {
  MODBUS_SERVER_REQUIRE(size <= 4);
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

uint16_t WordAt(const uint8_t* words, size_t index) {
  return static_cast<uint16_t>(LittleEndianAt(words + 2 * index, 2));
}

void SetWordAt(uint8_t* words, size_t index, uint16_t value) {
  words[2 * index] = static_cast<uint8_t>(value);
  words[2 * index + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t TimeStamp(const KALVORA_RequestRecord& request) {
  return LittleEndianAt(request.timeStamp, sizeof request.timeStamp);
}

void SetTimeStamp(KALVORA_RequestRecord& request, uint32_t time) {
  for (size_t i = 0; i < sizeof request.timeStamp; ++i) {
    request.timeStamp[i] = static_cast<uint8_t>(time >> (8 * i));
  }
}

void SetRequestFields(KALVORA_RequestRecord& request,
                      const RequestFields& fields) {
  request.command = fields.command;
  request.functionCode = fields.functionCode;
  request.unit = fields.unit;
  request.address = fields.address;
  request.count = fields.count;
  SetTimeStamp(request, fields.timeStamp);
}

KALVORA_RequestRecord BuildRequest(const RequestFields& fields,
                                   std::span<const uint16_t> words) {
  KALVORA_RequestRecord request{};
  SetRequestFields(request, fields);
  const size_t n = std::min<size_t>(words.size(), KALVORA_MaxRequestWords);
  for (size_t i = 0; i < n; ++i) SetWordAt(request.words, i, words[i]);
  return request;
}

std::vector<uint16_t> RequestWords(const KALVORA_RequestRecord& request) {
  std::vector<uint16_t> words(
      std::min<size_t>(request.count, KALVORA_MaxRequestWords));
  for (size_t i = 0; i < words.size(); ++i) words[i] = WordAt(request.words, i);
  return words;
}

std::vector<uint16_t> ReplyWords(const KALVORA_ReplyRecord& reply) {
  const size_t bytes = std::min<size_t>(reply.byteCount, sizeof reply.data);
  std::vector<uint16_t> words(bytes / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = WordAt(reply.data, i);
  return words;
}

KALVORA_ReplyRecord FilterReply(bool inputFilter,
                                const std::vector<uint16_t>& words) {
  KALVORA_ReplyRecord reply{};
  if (inputFilter) {
    reply.inputCode = KALVORA_InputFilterCode;
  } else {
    reply.outputCode = KALVORA_OutputFilterCode;
  }
  const size_t n = std::min<size_t>(words.size(), KALVORA_MaxRequestWords);
  reply.byteCount = static_cast<uint32_t>(2 * n);
  for (size_t i = 0; i < n; ++i) SetWordAt(reply.data, i, words[i]);
  return reply;
}

}  // namespace modbus_server::records
