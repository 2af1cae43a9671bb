#include "bench/tcp/process_usage.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace modbus_server::bench {
namespace {

// utime and stime, the 14th and 15th fields of /proc/PID/stat; the second
// field, the command in parentheses, may hold spaces, so the count starts
// after its closing parenthesis (at the third field).
bool CpuSeconds(pid_t pid, double* seconds) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (!(fields >> user >> system)) return false;
  *seconds = static_cast<double>(user + system) /
             static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

bool ResidentKb(pid_t pid, long* kb) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      *kb = std::stol(line.substr(6));
      return true;
    }
  }
  return false;
}

}  // namespace

bool SampleProcess(pid_t pid, ProcessUsage* usage) {
  return CpuSeconds(pid, &usage->cpuSeconds) &&
         ResidentKb(pid, &usage->residentKb);
}

}  // namespace modbus_server::bench
