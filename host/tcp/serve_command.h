// `mbhost serve`: loads the module, starts it, optionally replays a
// scenario into it, and serves its memory over Modbus TCP until Ctrl-C or
// SIGTERM.

#ifndef MODBUS_SERVER_HOST_TCP_SERVE_COMMAND_H_
#define MODBUS_SERVER_HOST_TCP_SERVE_COMMAND_H_

#include <functional>
#include <string>
#include <vector>

#include "host/module_loader.h"

namespace modbus_server::tcp {

// Replays the scenario file at path into a module that has been started.
// Returns false and sets *error when the file cannot be replayed.
using ScenarioReplayer = std::function<bool(
    const ModuleExports& exports, const std::string& path, std::string* error)>;

// Runs the command. args are the words after "serve"; the module is
// modulePath unless --module names another. Without a replayer, --preload
// is refused. Returns the exit status: 0 after a clean stop, 2 for bad
// usage or when serving could not start.
int RunServeCommand(const std::vector<std::string>& args,
                    const std::string& modulePath,
                    const ScenarioReplayer& replayer = nullptr);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_SERVE_COMMAND_H_
