// What each listener of serve (Modbus TCP, RTU over TCP, UDP, a serial
// line) has seen, for the log and the console: one set of counters per
// listener, counted by its connections or its line from any thread.

#ifndef MODBUS_SERVER_HOST_TCP_LISTENER_COUNTERS_H_
#define MODBUS_SERVER_HOST_TCP_LISTENER_COUNTERS_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace modbus_server::tcp {

struct ListenerCounters {
  std::atomic<uint64_t> served{0};          // requests served and answered
  std::atomic<uint64_t> checksumErrors{0};  // frames with a bad CRC or LRC
  std::atomic<uint64_t> brokenFrames{0};    // cut short, split or malformed
  std::atomic<uint64_t> otherAddresses{0};  // frames for another station
  std::atomic<uint64_t> broadcasts{0};      // broadcast requests carried out
  std::atomic<uint64_t> overruns{0};        // frames longer than any request
  std::atomic<uint64_t> refused{0};  // datagrams from senders not allowed
};

// A listener as the console lists it.
struct ListenerInfo {
  std::string kind;      // "Modbus TCP", "RTU over TCP", "UDP", "serial"
  std::string where;     // "127.0.0.1:1502", "/dev/ttyUSB0"
  std::string settings;  // "rtu, 19200 baud, 8E1, units 1"; "" when none
  const ListenerCounters* counters = nullptr;  // outlives the console
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_LISTENER_COUNTERS_H_
