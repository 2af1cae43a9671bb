// libmodbus's own server on a flat mapping of 65,536 holding registers:
// one select loop over every client, as in libmodbus's examples. select
// takes descriptors below FD_SETSIZE only, so it serves at most
// kLibmodbusMostConnections clients.

#ifndef MODBUS_SERVER_BENCH_TCP_LIBMODBUS_SERVER_H_
#define MODBUS_SERVER_BENCH_TCP_LIBMODBUS_SERVER_H_

#include <sys/select.h>

namespace modbus_server::bench {

// FD_SETSIZE less the standard streams, the listening socket and a margin.
inline constexpr int kLibmodbusMostConnections = FD_SETSIZE - 16;

// Serves the clients of listenSocket until the process ends.
// REQUIRES: listenSocket < FD_SETSIZE.
[[noreturn]] void ServeLibmodbus(int listenSocket);

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_LIBMODBUS_SERVER_H_
