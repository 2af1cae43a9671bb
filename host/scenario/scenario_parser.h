// Parses scenario lines into statements. Every error names what was
// expected where; no input makes the parser fail in any other way.

#ifndef MODBUS_SERVER_HOST_SCENARIO_SCENARIO_PARSER_H_
#define MODBUS_SERVER_HOST_SCENARIO_SCENARIO_PARSER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/scenario/scenario.h"

namespace modbus_server::scenario {

// Parses one line. Returns false with *error set ("what was expected, what
// was found", without the location) when the line is not a statement; sets
// *statement to nullopt for a blank or comment-only line.
bool ParseLine(std::string_view line, uint64_t lineNumber,
               std::optional<Statement>* statement, std::string* error);

// "name:line: message", the form of every located message.
std::string Located(const std::string& name, uint64_t line,
                    const std::string& message);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_SCENARIO_PARSER_H_
