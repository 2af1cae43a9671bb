#include <unistd.h>

#include "host/port/port.h"

namespace modbus_server::port {

const char* ModuleFileName() { return "MODBUS_SERVER.so"; }

std::string NativePath(std::string path) { return path; }

std::string ExecutableDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string file(path, static_cast<size_t>(length));
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

}  // namespace modbus_server::port
