// Where the running program's file lives, so that mbhost finds the module
// built beside it.

#ifndef MODBUS_SERVER_HOST_PORT_EXECUTABLE_PATH_H_
#define MODBUS_SERVER_HOST_PORT_EXECUTABLE_PATH_H_

#include <string>

namespace modbus_server::port {

// The directory of the running executable with a trailing separator, or ""
// when the platform cannot tell.
std::string ExecutableDirectory();

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_EXECUTABLE_PATH_H_
