// What a server process has used, from Linux's /proc: its CPU time (user
// and system, all threads) and its resident memory.

#ifndef MODBUS_SERVER_BENCH_TCP_PROCESS_USAGE_H_
#define MODBUS_SERVER_BENCH_TCP_PROCESS_USAGE_H_

#include <sys/types.h>

namespace modbus_server::bench {

struct ProcessUsage {
  double cpuSeconds = 0;  // utime + stime, in clock ticks' resolution
  long residentKb = 0;    // VmRSS
};

// False when the process cannot be read (gone, or not ours to read).
bool SampleProcess(pid_t pid, ProcessUsage* usage);

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_PROCESS_USAGE_H_
