// The module's view of the records it exchanges with the host.
//
// The records themselves are laid out once, in the public header
// modbus_server/exports.h, which pins every offset. Word fields are raw bytes:
// the module moves each 16-bit word as the two bytes the host wrote, least
// significant first, and never swaps them.

#ifndef MODBUS_SERVER_REQUEST_HOST_RECORDS_H_
#define MODBUS_SERVER_REQUEST_HOST_RECORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "modbus_server/exports.h"
#include "store/area_key.h"

static_assert(std::endian::native == std::endian::little,
              "the host records are little-endian and read in place");

namespace modbus_server {

// What a request asks for; the values are the host's (modbus_server/exports.h).
enum class Command : uint8_t {
  kRead = KALVORA_CommandRead,
  kWrite = KALVORA_CommandWrite,
  kErase = KALVORA_CommandErase,
};

// The records are read in place, at any address.
static_assert(alignof(KALVORA_RequestRecord) == 1 &&
              alignof(KALVORA_ReplyRecord) == 1);
static_assert(alignof(KALVORA_DeviceTypeRecord) == 1 &&
              alignof(KALVORA_AttributeRecord) == 1);

// The request's time stamp, assembled byte by byte so that the record needs
// no alignment.
inline uint32_t TimeStampOf(const KALVORA_RequestRecord& request) {
  const uint8_t* b = request.timeStamp;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
         uint32_t{b[3]} << 24;
}

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_HOST_RECORDS_H_
