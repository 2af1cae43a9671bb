#include "host/tcp/serve_log.h"

namespace modbus_server::tcp {

void ServeLog::Line(const std::string& text) {
  if (out_ == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  *out_ << "mbhost serve: " << text << std::endl;
}

}  // namespace modbus_server::tcp
