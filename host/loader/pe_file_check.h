// The check of a PE module file: a DLL whose headers, sections, and symbol
// and string tables when it keeps them, all lie within the file.

#ifndef MODBUS_SERVER_HOST_LOADER_PE_FILE_CHECK_H_
#define MODBUS_SERVER_HOST_LOADER_PE_FILE_CHECK_H_

#include <string>

#include "host/loader/module_bytes.h"

namespace modbus_server::module_file {

// Whether start begins with the DOS header's magic number, "MZ".
bool IsPe(FileStart start);

// True when file is such a DLL; otherwise false with *error saying what is
// wrong. REQUIRES: start is the file's start and IsPe.
bool CheckPeFile(ModuleBytes& file, FileStart start, std::string* error);

}  // namespace modbus_server::module_file

#endif  // MODBUS_SERVER_HOST_LOADER_PE_FILE_CHECK_H_
