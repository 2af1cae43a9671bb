// The console's HTTP server: Boost.Beast on a thread and event loop of its
// own, so that nothing it does holds up Modbus serving. It carries each
// request to the ConsoleApi and its response back, and keeps the event
// streams that the API admits: "changed" for the ranges written since the
// last event, at most every kChangeInterval, and "tick" once a second.
//
// Bounded: at most kMostSessions connections (more are closed at once),
// kMostEventStreams of them event streams (more get 503), a request's
// header kMostHeaderBytes and its body kMostBodyBytes (more gets 413), a
// stream's unsent events kMostQueuedEventBytes (more closes it), and every
// read or write kIoTimeout.

#ifndef MODBUS_SERVER_HOST_CONSOLE_CONSOLE_SERVER_H_
#define MODBUS_SERVER_HOST_CONSOLE_CONSOLE_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "host/console/console_api.h"
#include "host/tcp/written_parts.h"

namespace modbus_server::console {

inline constexpr size_t kMostSessions = 64;
inline constexpr size_t kMostEventStreams = 16;
inline constexpr size_t kMostHeaderBytes = 16 * 1024;
inline constexpr size_t kMostQueuedEventBytes = 256 * 1024;
inline constexpr std::chrono::milliseconds kChangeInterval{100};
inline constexpr std::chrono::seconds kIoTimeout{30};

class ConsoleServer {
 public:
  // api and written must outlive the server.
  ConsoleServer(ConsoleApi& api, tcp::WrittenParts& written);
  ~ConsoleServer();

  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Listens on address ("127.0.0.1", "::1") and port (0: any free one),
  // and tells the api its own origins. False with *error when it cannot.
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  // "http://127.0.0.1:8080/". REQUIRES: Listen succeeded.
  std::string Url() const;
  // Serves on the server's thread until Stop. REQUIRES: Listen succeeded.
  void Start();
  // Stops serving and waits for the thread; closes every connection.
  void Stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace modbus_server::console

#endif  // MODBUS_SERVER_HOST_CONSOLE_CONSOLE_SERVER_H_
