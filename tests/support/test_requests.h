// Builders for host records, shared by the tests, over the host side's
// record access (host/records/record_access.h).

#ifndef MODBUS_SERVER_TESTS_SUPPORT_TEST_REQUESTS_H_
#define MODBUS_SERVER_TESTS_SUPPORT_TEST_REQUESTS_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/records/record_access.h"
#include "request/host_records.h"

namespace modbus_server::testing {

using records::ReplyWords;

// Builds a record that carries no data words; reads and erases both come through here, while
// MakeWrite calls BuildRequest itself to pass its words along.
inline KALVORA_RequestRecord MakeRequest(Command command, uint8_t functionCode,
                                         uint8_t unit, uint32_t address,
                                         uint16_t count, uint32_t time) {
  return records::BuildRequest({static_cast<uint8_t>(command), functionCode,
                                unit, address, count, time});
}

// The count is the number of words cut to 16 bits, so 65536 words would give a count of 0.
inline KALVORA_RequestRecord MakeWrite(uint8_t functionCode, uint8_t unit,
                                       uint32_t address,
                                       const std::vector<uint16_t>& words,
                                       uint32_t time = 0) {
  return records::BuildRequest(
      {KALVORA_CommandWrite, functionCode, unit, address,
       static_cast<uint16_t>(words.size()), time},
      words);
}

// time has no default, unlike in MakeWrite and MakeErase, because pacing measures a read's age
// from it.
inline KALVORA_RequestRecord MakeRead(uint8_t functionCode, uint8_t unit,
                                      uint32_t address, uint16_t count,
                                      uint32_t time) {
  return MakeRequest(Command::kRead, functionCode, unit, address, count, time);
}

// Address and count are 0 because an erase names a whole table by function code and unit, not a
// range in it.
inline KALVORA_RequestRecord MakeErase(uint8_t functionCode, uint8_t unit,
                                       uint32_t time = 0) {
  return MakeRequest(Command::kErase, functionCode, unit, 0, 0, time);
}

// Compares the whole record byte for byte with what FilterReply(false) gives, so one stray data
// byte is enough to make a reply count as not empty.
inline bool IsEmptyReply(const KALVORA_ReplyRecord& reply) {
  const KALVORA_ReplyRecord empty = records::FilterReply(false);
  return std::memcmp(&reply, &empty, sizeof reply) == 0;
}

}  // namespace modbus_server::testing

#endif  // MODBUS_SERVER_TESTS_SUPPORT_TEST_REQUESTS_H_
