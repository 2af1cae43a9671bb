// mbhost's `serve` subcommand: the serve command with mbhost's module
// option and its scenario runner for --preload.

#ifndef MODBUS_SERVER_HOST_TCP_MBHOST_SERVE_H_
#define MODBUS_SERVER_HOST_TCP_MBHOST_SERVE_H_

#include <string>
#include <vector>

#include "host/commands.h"

namespace modbus_server::host {

int ServeCommand(const GlobalOptions& options,
                 const std::vector<std::string>& args);

// Parses and runs the scenario file at path in a started module. Returns
// false with *error set when a line does not parse or an expectation
// fails; a file that does not parse runs not at all.
bool ReplayScenarioFile(const ModuleExports& exports, const std::string& path,
                        std::string* error);

}  // namespace modbus_server::host

#endif  // MODBUS_SERVER_HOST_TCP_MBHOST_SERVE_H_
