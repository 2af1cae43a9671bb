// The system's text for a Win32 or Winsock error code, for the Windows
// implementations of the port headers.

#ifndef MODBUS_SERVER_HOST_PORT_WINDOWS_ERROR_H_
#define MODBUS_SERVER_HOST_PORT_WINDOWS_ERROR_H_

#include <string>

namespace modbus_server::port {

// "The system cannot find the file specified (2)": the system's message
// without its final full stop, or fallback where it has none, then code.
std::string SystemErrorText(unsigned long code, const char* fallback);

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_WINDOWS_ERROR_H_
