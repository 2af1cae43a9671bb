// A Modbus serial line, RTU or ASCII, served on a thread of its own: the
// line's bytes go through its framing, each frame for one of the line's
// stations is served through a ClientSession, the same request handling as
// Modbus TCP's, and its reply goes back on the line. Frames with a bad
// checksum, broken frames and overruns are counted and dropped, and the
// line waits for the next frame.
//
// The reply starts as soon as the silence that ends the request is over:
// the thread waits on the line for exactly the time that the framing says
// the frame in progress has left.
//
// A line that cannot be opened, fails or goes (a USB adapter unplugged)
// is logged and opened again every second, until it serves again; the
// other listeners of serve carry on meanwhile.

#ifndef MODBUS_SERVER_HOST_SERIAL_SERIAL_LINE_SERVER_H_
#define MODBUS_SERVER_HOST_SERIAL_SERIAL_LINE_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/port/serial_line.h"
#include "host/serial/line_framing.h"
#include "host/tcp/client_session.h"
#include "host/tcp/listener_counters.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"
#include "host/tcp/stations.h"

namespace modbus_server::serial {

struct SerialLineOptions {
  port::SerialSettings line;
  LineMode mode = LineMode::kRtu;
  tcp::StationSet units;
};

class SerialLineServer {
 public:
  // Every argument must outlive the server.
  SerialLineServer(tcp::ModuleGateway& gateway, const tcp::ServeRules& rules,
                   SerialLineOptions options, tcp::ServeLog& log,
                   tcp::ListenerCounters& counters);

  SerialLineServer(const SerialLineServer&) = delete;
  SerialLineServer& operator=(const SerialLineServer&) = delete;

  // "rtu, 19200 baud, 8E1, units 1".
  std::string Describe() const;

  // Serves the line, opening it again whenever it fails, until Stop.
  void Run();
  // Makes Run return soon. Safe from any thread, also before Run.
  void Stop();

 private:
  // Serves line until it fails or Stop; returns why it ended, "" on Stop.
  std::string ServeLine(port::SerialLine& line);
  // Serves the frames and faults that framing has due by nowMicros; false
  // with *why when a reply cannot be written.
  bool ServeDue(LineFraming& framing, int64_t nowMicros,
                tcp::ClientSession& session, port::SerialLine& line,
                std::string* why);
  // Waits for a second, or less when Stop comes; false after Stop.
  bool PauseBeforeReopening();
  void Log(const std::string& text);

  tcp::ModuleGateway& gateway_;
  const tcp::ServeRules& rules_;
  const SerialLineOptions options_;
  tcp::ServeLog& log_;
  tcp::ListenerCounters& counters_;
  const CharacterTimes times_;

  std::mutex mutex_;  // guards line_ and stopping_ for Stop
  std::condition_variable stopped_;
  port::SerialLine* line_ = nullptr;  // the line being served
  bool stopping_ = false;
};

}  // namespace modbus_server::serial

#endif  // MODBUS_SERVER_HOST_SERIAL_SERIAL_LINE_SERVER_H_
