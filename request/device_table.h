// The module's constant device table, the conversion of its text columns,
// and the declared-area table that the device table yields.

#ifndef MODBUS_SERVER_REQUEST_DEVICE_TABLE_H_
#define MODBUS_SERVER_REQUEST_DEVICE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "request/host_records.h"
#include "store/area_stores.h"

namespace modbus_server {

// The width of one device-table column.
inline constexpr size_t kDeviceColumnBytes =
    sizeof(KALVORA_DeviceTypeRecord::dataKind);

// The module's constant device table, one row per Modbus table; the host
// makes room for KALVORA_DeviceTableRows rows.
inline constexpr uint32_t kDeviceTableRows = KALVORA_DeviceTableRows;
inline constexpr KALVORA_DeviceTypeRecord DeviceTable[kDeviceTableRows] = {
    {"B", "0x", "2", "D", "65535", "1", "N", "-1", "0", {}},
    {"B", "1x", "1", "D", "65535", "1", "N", "-1", "0", {}},
    {"W", "3x", "9", "D", "65535", "1", "W", "-1", "0", {}},
    {"W", "4x", "11", "D", "65535", "1", "W", "-1", "0", {}},
};
static_assert(sizeof(DeviceTable) == 1800);

// Converts decimal text the way C's atoi does (leading white space, an
// optional sign, then digits up to the first other character; no digits
// give 0), reading at most maxLength bytes. Where atoi would overflow, the
// value wraps modulo 2^32 instead, so its low 16 bits stay well defined.
uint32_t DecimalTextValue(const char* text, size_t maxLength);

// Adds the key (unit 0) of each row's typeCode to the table. Never empties the
// table first, so a second build adds nothing. Strong guarantee per key: each
// key is added whole or not at all.
void BuildDeclaredAreaTable(DeclaredAreaTable& table,
                            std::span<const KALVORA_DeviceTypeRecord> rows);

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_DEVICE_TABLE_H_
