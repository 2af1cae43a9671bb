// What a platform provides to the host side: mbhost, the Modbus TCP front
// end and the tests that load the built module. Everything that differs
// between POSIX and Windows is behind this header, dynamic_library.h,
// tcp_socket.h, stop_signals.h and serial_line.h; no other file of host/
// or tests/ asks which platform it runs on. (Which tests a platform builds
// is the build's choice: tests/unit/module/CMakeLists.txt builds the 32-bit
// Windows calling-convention test for that platform only.)
//
// A port provides:
// - ModuleFileName(): the module's file name on this platform;
// - NativePath(): a path spelt with the platform's separators;
// - ExecutableDirectory(): where the running program's file lives, so that
//   mbhost finds the module built beside it;
// - UsableCores(): how many cores the process may run on, for the size of
//   the front end's pool of event loops;
// - DynamicLibrary (dynamic_library.h): loading the library file at a path,
//   finding its exports by name and, where the platform has them, by
//   ordinal, and reading the version that the library states. A path
//   without a directory names a file in the current directory: the
//   platform's library search is never used;
// - tcp_socket.h: what the front end needs of TCP sockets beyond Asio
//   (a listening socket, client socket options, addresses);
// - StopSignals (stop_signals.h): the user's request to stop, as a call
//   on a thread of its own;
// - DescriptorLimit() and RaiseDescriptorLimit(): how many descriptors
//   the process may have open, and as many as the system lets it have, for
//   as many connections;
// - SerialLine (serial_line.h): a serial line for Modbus RTU and ASCII,
//   configured once, read with a wait that another thread can end.
//
// Implemented once per platform: port_posix.cc with
// dynamic_library_posix.cc, library_version_elf.cc, tcp_socket_posix.cc,
// stop_signals_posix.cc and serial_line_posix.cc; port_windows.cc with
// dynamic_library_windows.cc, library_version_windows.cc,
// tcp_socket_windows.cc, stop_signals_windows.cc and
// serial_line_windows.cc. ip_address.cc and socket_address.h hold what the
// two socket implementations share, serial_line.cc what the serial lines
// share, windows_error.h the text of a Windows error.

#ifndef MODBUS_SERVER_HOST_PORT_PORT_H_
#define MODBUS_SERVER_HOST_PORT_PORT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "host/port/dynamic_library.h"

namespace modbus_server::port {

// "MODBUS_SERVER.so" or "MODBUS_SERVER.dll".
const char* ModuleFileName();

// path with every '/' turned into the platform's separator; unchanged where
// '/' is the separator.
std::string NativePath(std::string path);

// The directory of the running executable with a trailing separator, or ""
// when the platform cannot tell.
std::string ExecutableDirectory();

// How many cores this process may run on: those of its affinity mask, at
// least 1.
int UsableCores();

// The process's limit on open descriptors (sockets and files); nullopt
// when it has no such limit (Windows), or none that it can read.
std::optional<uint64_t> DescriptorLimit();
// Raises that limit to the most that the system lets the process have,
// and returns the limit that then holds, as DescriptorLimit does.
std::optional<uint64_t> RaiseDescriptorLimit();

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_PORT_H_
