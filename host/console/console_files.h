// The files of mbhost's browser console, built into the program: the page,
// its style sheet and scripts, and the charts library. The HTTP server
// looks a request's path up here; it serves "/" as "/index.html".

#ifndef MODBUS_SERVER_HOST_CONSOLE_CONSOLE_FILES_H_
#define MODBUS_SERVER_HOST_CONSOLE_CONSOLE_FILES_H_

#include <span>
#include <string_view>

namespace modbus_server::console {

struct EmbeddedFile {
  std::string_view path;         // "/index.html": "/" and the file's name
  std::string_view contentType;  // for Content-Type, with the charset of text
  std::string_view bytes;        // the file as it is, never empty
};

// Every file, each path once, in no particular order; the bytes live as
// long as the program.
std::span<const EmbeddedFile> ConsoleFiles();

}  // namespace modbus_server::console

#endif  // MODBUS_SERVER_HOST_CONSOLE_CONSOLE_FILES_H_
