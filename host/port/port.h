// What a platform provides to the host side: mbhost and the tests that load
// the built module. Everything that differs between POSIX and Windows is
// behind this header and dynamic_library.h; no other file of host/ or
// tests/ asks which platform it runs on. (Which tests a platform builds is
// the build's choice: tests/CMakeLists.txt builds the 32-bit Windows
// calling-convention test for that platform only.)
//
// A port provides:
// - ModuleFileName(): the module's file name on this platform;
// - NativePath(): a path spelt with the platform's separators;
// - ExecutableDirectory(): where the running program's file lives, so that
//   mbhost finds the module built beside it;
// - DynamicLibrary (dynamic_library.h): loading the library file at a path,
//   finding its exports by name and, where the platform has them, by
//   ordinal, and reading the version that the library states. A path
//   without a directory names a file in the current directory: the
//   platform's library search is never used.
//
// Implemented once per platform: port_posix.cc with
// dynamic_library_posix.cc and library_version_elf.cc, port_windows.cc with
// dynamic_library_windows.cc and library_version_windows.cc.

#ifndef MODBUS_SERVER_HOST_PORT_PORT_H_
#define MODBUS_SERVER_HOST_PORT_PORT_H_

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

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_PORT_H_
