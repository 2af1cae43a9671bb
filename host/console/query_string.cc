/*
 * Splits a query into fields and decodes them, refusing the whole query at the first malformed or
 * repeated one. ParseQuery decodes through PercentDecoded; DecimalNumber is a separate step for
 * values that should be numbers.
 */
#include "host/console/query_string.h"

namespace modbus_server::console {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] != '%') {
      decoded += text[i];
    } else {
      // Both digits must lie within text: "%41" passes and gives "A", "%4" is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return decoded;
}

}  // namespace

std::optional<QueryFields> ParseQuery(std::string_view query) {
  QueryFields fields;
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view field = query.substr(0, end);
    query = end == std::string_view::npos ? "" : query.substr(end + 1);
    if (field.empty()) continue;
    const size_t equals = field.find('=');
    // Decoding follows the split, so %26 and %3D can put '&' and '=' into a name or value. Only
    // the first '=' separates: "a=b=c" gives a the value "b=c".
    const std::optional<std::string> name =
        PercentDecoded(field.substr(0, equals));
    const std::optional<std::string> value = PercentDecoded(
        equals == std::string_view::npos ? "" : field.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    if (!fields.emplace(*name, *value).second) return std::nullopt;
  }
  return fields;
}

std::optional<uint64_t> DecimalNumber(std::string_view text) {
  // Ten digits cannot overflow 64 bits but can exceed 32 (9999999999), so callers still have to
  // check the range.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

}  // namespace modbus_server::console
