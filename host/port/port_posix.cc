#include <climits>
#include <sched.h>
#include <sys/resource.h>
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

int UsableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? count : 1;
}

int DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > INT_MAX) {
    return 0;
  }
  return static_cast<int>(limit.rlim_cur);
}

}  // namespace modbus_server::port
