// The query of a request target ("unit=1&table=coils") as names and values,
// and the numbers in it.

#ifndef MODBUS_SERVER_HOST_CONSOLE_QUERY_STRING_H_
#define MODBUS_SERVER_HOST_CONSOLE_QUERY_STRING_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace modbus_server::console {

using QueryFields = std::map<std::string, std::string, std::less<>>;

// The fields of query, percent-decoded, '+' as a space. None when a '%'
// is not followed by two hex digits or a name comes twice.
std::optional<QueryFields> ParseQuery(std::string_view query);

// text as a decimal number of at most 10 digits, no sign; none otherwise.
std::optional<uint64_t> DecimalNumber(std::string_view text);

}  // namespace modbus_server::console

#endif  // MODBUS_SERVER_HOST_CONSOLE_QUERY_STRING_H_
