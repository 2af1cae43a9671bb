/*
 * Answers questions about the running process from the Linux kernel; a query that fails yields a
 * fallback ("", 1 or nullopt) and no error.
 */
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/port/port.h"

namespace modbus_server::port {

const char* ModuleFileName() { return "MODBUS_SERVER.so"; }

std::string NativePath(std::string path) { return path; }

std::string ExecutableDirectory() {
  char path[4096];
  // readlink adds no terminating NUL, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string file(path, static_cast<size_t>(length));
  const size_t slash = file.rfind('/');
  // The slash stays, so a file name can be appended directly: "/opt/a/mbhost" gives "/opt/a/".
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

int UsableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? count : 1;
}

std::optional<uint64_t> DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

std::optional<uint64_t> RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // An unlimited hard limit may still be more than the kernel gives
    // (Linux: fs.nr_open); then the soft limit stays.
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Reads the limit afresh because setrlimit may have failed, leaving the value in limit untrue.
  return DescriptorLimit();
}

}  // namespace modbus_server::port
