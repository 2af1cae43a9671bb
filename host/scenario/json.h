// The few pieces of JSON that mbhost writes: strings and number arrays.

#ifndef MODBUS_SERVER_HOST_SCENARIO_JSON_H_
#define MODBUS_SERVER_HOST_SCENARIO_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modbus_server::scenario {

// text as a JSON string, quotes included. Bytes outside printable ASCII are
// written as \u00XX, so any byte sequence gives valid JSON.
std::string JsonString(std::string_view text);

// [1,2,3]
std::string JsonNumbers(const std::vector<uint16_t>& numbers);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_JSON_H_
