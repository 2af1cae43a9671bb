// The floor: about the least a Modbus TCP server can spend on a request, for
// the load benchmark to compare servers with. A thread per connection, on
// a small stack, takes whole MBAP frames with blocking recv and sends a
// fixed reply of the size asked for: to a read of holding registers (FC 3)
// the count of words asked, to a write of registers (FC 16) its echo, to
// anything else exception 1. It stores nothing and checks nothing else.

#ifndef MODBUS_SERVER_BENCH_TCP_FLOOR_SERVER_H_
#define MODBUS_SERVER_BENCH_TCP_FLOOR_SERVER_H_

namespace modbus_server::bench {

// Serves the clients of listenSocket until the process ends.
[[noreturn]] void ServeFloor(int listenSocket);

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_FLOOR_SERVER_H_
