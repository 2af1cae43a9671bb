// The check of an ELF module file: a shared object whose ELF header,
// program headers with their segments and section headers with their
// sections all lie within the file.

#ifndef MODBUS_SERVER_HOST_LOADER_ELF_FILE_CHECK_H_
#define MODBUS_SERVER_HOST_LOADER_ELF_FILE_CHECK_H_

#include <string>

#include "host/loader/module_bytes.h"

namespace modbus_server::module_file {

// Whether start begins with the ELF magic number.
bool IsElf(FileStart start);

// True when file is such a shared object; otherwise false with *error
// saying what is wrong. REQUIRES: start is the file's start and IsElf.
bool CheckElfFile(ModuleBytes& file, FileStart start, std::string* error);

}  // namespace modbus_server::module_file

#endif  // MODBUS_SERVER_HOST_LOADER_ELF_FILE_CHECK_H_
