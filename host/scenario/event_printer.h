// Turns the runner's events into text: a readable block per statement, or
// one JSON object per line for programs.

#ifndef MODBUS_SERVER_HOST_SCENARIO_EVENT_PRINTER_H_
#define MODBUS_SERVER_HOST_SCENARIO_EVENT_PRINTER_H_

#include <string>

#include "host/scenario/scenario_runner.h"

namespace modbus_server::scenario {

// One or more lines, each ended by '\n'.
std::string FormatEventText(const Event& event);

// One JSON object and '\n'.
std::string FormatEventJson(const Event& event);

// For a failed expectation: "file:line: expected X, got Y".
std::string FailureMessage(const Event& event);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_EVENT_PRINTER_H_
