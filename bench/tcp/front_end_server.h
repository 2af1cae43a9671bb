// The Modbus TCP front end of mbhost serve over the built module, as a
// server under test.

#ifndef MODBUS_SERVER_BENCH_TCP_FRONT_END_SERVER_H_
#define MODBUS_SERVER_BENCH_TCP_FRONT_END_SERVER_H_

#include <cstdint>
#include <functional>
#include <string>

namespace modbus_server::bench {

// Loads the module at modulePath, listens on a free loopback port with
// room for maxConnections, calls listening with the port and serves until
// the process ends. Returns, after printing why, when it cannot start.
void ServeFrontEnd(const std::string& modulePath, int maxConnections,
                   const std::function<void(uint16_t)>& listening);

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_FRONT_END_SERVER_H_
