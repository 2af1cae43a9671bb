/*
 * Turns the text type codes of device rows into the set of declared areas: each code is parsed as
 * bounded decimal text, cut to 16 bits, mapped to a unit-0 key and added to the table, which drops
 * repeats.
 */
#include "request/device_table.h"

namespace modbus_server {
namespace {

// White space as the C locale defines it; the module never consults the
// process locale.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

uint32_t DecimalTextValue(const char* text, size_t maxLength) {
  size_t i = 0;
  while (i < maxLength && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < maxLength && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < maxLength && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  // Unsigned negation is defined for every value: "-1" gives 4294967295, whose low 16 bits are
  // 65535.
  return negative ? 0u - value : value;
}

void BuildDeclaredAreaTable(DeclaredAreaTable& table,
                            std::span<const KALVORA_DeviceTypeRecord> rows) {
  for (const KALVORA_DeviceTypeRecord& row : rows) {
    const uint32_t typeCode =
        DecimalTextValue(row.typeCode, sizeof row.typeCode);
    table.AddKey(AreaKeyFromTypeCode(static_cast<uint16_t>(typeCode), 0));
  }
}

}  // namespace modbus_server
