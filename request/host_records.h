// The module's view of the records it exchanges with the host, and the area
// keys that name one Modbus table of one unit.
//
// The records themselves are laid out once, in the public header
// driver/exports.h, which pins every offset. Word fields are raw bytes: the
// module moves each 16-bit word as the two bytes the host wrote, least
// significant first, and never swaps them.

#ifndef MODBUS_SERVER_REQUEST_HOST_RECORDS_H_
#define MODBUS_SERVER_REQUEST_HOST_RECORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "driver/exports.h"

static_assert(std::endian::native == std::endian::little,
              "the host records are little-endian and read in place");

namespace modbus_server {

// What a request asks for; the values are the host's (driver/exports.h).
enum class Command : uint8_t {
  kRead = CommandRead,
  kWrite = CommandWrite,
  kErase = CommandErase,
};

// The records are read in place, at any address.
static_assert(alignof(RequestRecord) == 1 && alignof(ReplyRecord) == 1);
static_assert(alignof(DeviceTypeRecord) == 1 && alignof(AttributeRecord) == 1);

// The width of one device-table column.
inline constexpr size_t kDeviceColumnBytes = sizeof(DeviceTypeRecord::dataKind);

// The module's constant device table, one row per Modbus table.
inline constexpr uint32_t kDeviceTableRows = 4;
inline constexpr DeviceTypeRecord DeviceTable[kDeviceTableRows] = {
    {"B", "0x", "2", "D", "65535", "1", "N", "-1", "0", {}},
    {"B", "1x", "1", "D", "65535", "1", "N", "-1", "0", {}},
    {"W", "3x", "9", "D", "65535", "1", "W", "-1", "0", {}},
    {"W", "4x", "11", "D", "65535", "1", "W", "-1", "0", {}},
};
static_assert(sizeof(DeviceTable) == 1800);

// The request's time stamp, assembled byte by byte so that the record needs
// no alignment.
inline uint32_t TimeStampOf(const RequestRecord& request) {
  const uint8_t* b = request.timeStamp;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
         uint32_t{b[3]} << 24;
}

// Unit number in the high 16 bits, area number in the low 16 bits.
using AreaKey = uint32_t;

enum Area : uint16_t {
  kCoils = 1,
  kDiscreteInputs = 2,
  kHoldingRegisters = 3,
  kInputRegisters = 4,
  NoArea = 0xFFFF,
};

constexpr AreaKey MakeAreaKey(uint16_t unit, uint16_t area) {
  return uint32_t{unit} << 16 | area;
}
constexpr uint16_t AreaOf(AreaKey key) { return key & 0xFFFF; }
constexpr uint16_t UnitOf(AreaKey key) { return key >> 16; }

// The area of a Modbus function code: 1, 5, 15 coils; 2 discrete inputs;
// 3, 6, 16 holding registers; 4 input registers; NoArea for any other code.
// Each case is a constant, so that the compiler makes the switch a table.
constexpr uint16_t AreaOfFunctionCode(uint16_t functionCode) {
  switch (functionCode) {
    case 1:
    case 5:
    case 15: return kCoils;
    case 2: return kDiscreteInputs;
    case 3:
    case 6:
    case 16: return kHoldingRegisters;
    case 4: return kInputRegisters;
    default: return NoArea;
  }
}

constexpr AreaKey AreaKeyFromFunctionCode(uint16_t functionCode,
                                          uint16_t unit) {
  return MakeAreaKey(unit, AreaOfFunctionCode(functionCode));
}

// The area of a device-table type code: 2 coils, 1 discrete inputs,
// 11 holding registers, 9 input registers; NoArea for any other code.
constexpr AreaKey AreaKeyFromTypeCode(uint16_t typeCode, uint16_t unit) {
  switch (typeCode) {
    case 2: return MakeAreaKey(unit, kCoils);
    case 1: return MakeAreaKey(unit, kDiscreteInputs);
    case 11: return MakeAreaKey(unit, kHoldingRegisters);
    case 9: return MakeAreaKey(unit, kInputRegisters);
    default: return MakeAreaKey(unit, NoArea);
  }
}

// Converts decimal text the way C's atoi does (leading white space, an
// optional sign, then digits up to the first other character; no digits
// give 0), reading at most maxLength bytes. Where atoi would overflow, the
// value wraps modulo 2^32 instead, so its low 16 bits stay well defined.
uint32_t DecimalTextValue(const char* text, size_t maxLength);

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_HOST_RECORDS_H_
