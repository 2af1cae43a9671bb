// Parses scenario text into statements. Every error names the line and what
// was expected there; no input makes the parser fail in any other way.

#ifndef MODBUS_SERVER_HOST_SCENARIO_PARSER_H_
#define MODBUS_SERVER_HOST_SCENARIO_PARSER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/scenario.h"

namespace modbus_server::host {

// Parses one line. Returns false with *error set ("what was expected, what
// was found", without the location) when the line is not a statement; sets
// *statement to nullopt for a blank or comment-only line.
bool ParseLine(std::string_view line, int lineNumber,
               std::optional<Statement>* statement, std::string* error);

// Parses a whole scenario. Appends one "name:line: message" to *errors per
// bad line and returns false if there was any.
bool ParseScenario(const std::string& name, std::string_view text,
                   Scenario* scenario, std::vector<std::string>* errors);

// "name:line: message", the form of every located message.
std::string Located(const std::string& name, int line,
                    const std::string& message);

}  // namespace modbus_server::host

#endif  // MODBUS_SERVER_HOST_SCENARIO_PARSER_H_
