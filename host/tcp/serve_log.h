// The front end's log: whole lines to one stream, from any thread.

#ifndef MODBUS_SERVER_HOST_TCP_SERVE_LOG_H_
#define MODBUS_SERVER_HOST_TCP_SERVE_LOG_H_

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

namespace modbus_server::tcp {

// The most bytes of text that one line carries. Every part of a line that
// a peer chooses is bounded where the line is made; this bounds any that
// was missed, so that no peer can flood the log.
inline constexpr size_t kMostLogTextBytes = 1024;

// Writes whole log lines to one stream from any thread; silent without one.
class ServeLog {
 public:
  explicit ServeLog(std::ostream* out) : out_(out) {}
  // Writes "mbhost serve: " and text, which past kMostLogTextBytes is cut
  // (never inside a UTF-8 sequence) and the cut marked
  // (" [cut: first 1024 of 70000 bytes]").
  void Line(const std::string& text);

 private:
  std::ostream* const out_;
  std::mutex mutex_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_SERVE_LOG_H_
