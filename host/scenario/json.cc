/*
 * Writes strings and word arrays as complete JSON values, which the callers join into objects.
 */
#include "host/scenario/json.h"

#include <cstdio>

namespace modbus_server::scenario {

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      json += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    }
  }
  return json + "\"";
}

std::string JsonNumbers(const std::vector<uint16_t>& numbers) {
  std::string json = "[";
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) json += ',';
    json += std::to_string(numbers[i]);
  }
  return json + "]";
}

}  // namespace modbus_server::scenario
