// The front end's log: whole lines to one stream, from any thread.

#ifndef MODBUS_SERVER_HOST_TCP_SERVE_LOG_H_
#define MODBUS_SERVER_HOST_TCP_SERVE_LOG_H_

#include <mutex>
#include <ostream>
#include <string>

namespace modbus_server::tcp {

// Writes whole log lines to one stream from any thread; silent without one.
class ServeLog {
 public:
  explicit ServeLog(std::ostream* out) : out_(out) {}
  void Line(const std::string& text);

 private:
  std::ostream* const out_;
  std::mutex mutex_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_SERVE_LOG_H_
