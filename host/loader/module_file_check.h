// A cheap look at a module file before the platform loader maps it: the
// loader trusts the file's headers, and a file cut short makes it touch
// pages past the end of the file (SIGBUS on Linux) instead of failing.

#ifndef MODBUS_SERVER_HOST_LOADER_MODULE_FILE_CHECK_H_
#define MODBUS_SERVER_HOST_LOADER_MODULE_FILE_CHECK_H_

#include <cstdint>
#include <span>
#include <string>

namespace modbus_server {

// True when the file at path is a regular file holding an ELF shared
// object or a PE DLL whose headers, segments and sections (and a DLL's
// symbol and string tables) all lie within the file. Otherwise false with
// *error saying what is wrong. Reads only the headers and the tables of
// headers, never the whole file.
bool CheckModuleFile(const std::string& path, std::string* error);

// The same check on the bytes of a whole module file held in memory, with
// the same answer and error as CheckModuleFile gives for a regular file of
// these bytes. Reads no byte outside them.
bool CheckModuleBytes(std::span<const uint8_t> bytes, std::string* error);

}  // namespace modbus_server

#endif  // MODBUS_SERVER_HOST_LOADER_MODULE_FILE_CHECK_H_
