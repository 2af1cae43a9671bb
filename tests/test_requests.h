// Builders for host records, shared by the tests.

#ifndef MODBUS_SERVER_TESTS_TEST_REQUESTS_H_
#define MODBUS_SERVER_TESTS_TEST_REQUESTS_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "request/host_records.h"

namespace modbus_server::testing {

inline RequestRecord MakeRequest(Command command, uint8_t functionCode,
                                 uint8_t unit, uint32_t address, uint16_t count,
                                 uint32_t time) {
  // Zeroing the record first leaves the data words, and whatever else is not set below, at 0, so
  // records built from equal arguments carry equal fields.
  RequestRecord request{};
  request.command = static_cast<uint8_t>(command);
  request.functionCode = functionCode;
  request.unit = unit;
  request.address = address;
  request.count = count;
  SetTimeStamp(request, time);
  return request;
}

inline RequestRecord MakeWrite(uint8_t functionCode, uint8_t unit,
                               uint32_t address,
                               const std::vector<uint16_t>& words,
                               uint32_t time = 0) {
  RequestRecord request =
      MakeRequest(Command::kWrite, functionCode, unit, address,
                  static_cast<uint16_t>(words.size()), time);
  // At most MaxRequestWords words are copied while count keeps the full size of the list, so a
  // longer list gives a record whose count exceeds the data it carries.
  for (size_t i = 0; i < words.size() && i < MaxRequestWords; ++i) {
    // The low byte goes first: 0x1234 is stored as 0x34, 0x12, the order in which ReplyWords joins
    // the bytes again.
    request.words[2 * i] = words[i] & 0xFF;
    request.words[2 * i + 1] = words[i] >> 8;
  }
  return request;
}

inline RequestRecord MakeRead(uint8_t functionCode, uint8_t unit,
                              uint32_t address, uint16_t count, uint32_t time) {
  return MakeRequest(Command::kRead, functionCode, unit, address, count, time);
}

inline RequestRecord MakeErase(uint8_t functionCode, uint8_t unit,
                               uint32_t time = 0) {
  return MakeRequest(Command::kErase, functionCode, unit, 0, 0, time);
}

// The words of a reply's data, byteCount / 2 of them.
inline std::vector<uint16_t> ReplyWords(const ReplyRecord& reply) {
  // The division drops the last byte of an odd byteCount; a byteCount of 0 gives an empty vector.
  std::vector<uint16_t> words(reply.byteCount / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] =
        static_cast<uint16_t>(reply.data[2 * i] | reply.data[2 * i + 1] << 8);
  }
  return words;
}

inline bool IsEmptyReply(const ReplyRecord& reply) {
  ReplyRecord empty{};
  // An empty reply is not all zeros: it has output code 8, as the reference model's replies do,
  // and no data.
  empty.outputCode = 8;
  return std::memcmp(&reply, &empty, sizeof reply) == 0;
}

}  // namespace modbus_server::testing

#endif  // MODBUS_SERVER_TESTS_TEST_REQUESTS_H_
