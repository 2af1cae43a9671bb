// The ELF note that carries the module's version on platforms without
// version resources. It sits in an allocated note section, so it survives
// stripping and can be read from the loaded module (or with `readelf -n`)
// without an export.

#ifndef MODBUS_SERVER_DRIVER_VERSION_NOTE_H_
#define MODBUS_SERVER_DRIVER_VERSION_NOTE_H_

#include <cstdint>

namespace modbus_server {

// Owner name and type of the note; its descriptor is the version text
// ("1.0.0") with its NUL.
inline constexpr char kVersionNoteOwner[] = "MODBUS_SERVER";
inline constexpr uint32_t kVersionNoteType = 1;

}  // namespace modbus_server

#endif  // MODBUS_SERVER_DRIVER_VERSION_NOTE_H_
