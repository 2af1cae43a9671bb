// The area key: one Modbus table of one unit, the name under which the
// store and the read pacing keep their state.

#ifndef MODBUS_SERVER_STORE_AREA_KEY_H_
#define MODBUS_SERVER_STORE_AREA_KEY_H_

#include <cstdint>

namespace modbus_server {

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

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_AREA_KEY_H_
