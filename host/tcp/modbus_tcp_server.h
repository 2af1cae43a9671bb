// A Modbus TCP server in front of a loaded module. libmodbus receives and
// frames every request, checks it and builds every reply; the words come
// from the module through a ModuleGateway.
//
// Each client connection is served by a thread of its own, so that a client
// that sends half a frame, stops reading its replies or vanishes holds up
// no one else; the gateway serialises the calls into the module.
//
// Built on POSIX sockets, poll and threads: Linux only.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/tcp/module_gateway.h"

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

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";  // dotted IPv4 address
  uint16_t port = 1502;                   // 0: any free port
  int maxConnections = 256;  // further clients are accepted and closed
};

class ModbusTcpServer {
 public:
  // REQUIRES: gateway and log outlive the server.
  ModbusTcpServer(ModuleGateway& gateway, ServerOptions options, ServeLog& log);
  // Closes every connection and releases the sockets.
  // REQUIRES: Run is not running (Stop it and wait for it first).
  ~ModbusTcpServer();

  ModbusTcpServer(const ModbusTcpServer&) = delete;
  ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

  // Binds and listens. On failure returns false and sets *error.
  bool Listen(std::string* error);
  // The port that Listen bound. REQUIRES: Listen succeeded.
  uint16_t port() const { return boundPort_; }

  // Serves clients until Stop, then closes every connection and returns
  // once their threads have ended. REQUIRES: Listen succeeded.
  void Run();
  // Makes Run return. Safe from any thread and from a signal handler.
  void Stop();

 private:
  struct Connection {
    int socket = -1;  // -1 once its thread has closed it
    std::thread thread;
  };

  void AcceptOne();
  void ServeConnection(uint64_t id, int socket, std::string peer);
  // Joins the threads of connections that have ended.
  void ReapFinished();
  void CloseAll();

  ModuleGateway& gateway_;
  const ServerOptions options_;
  ServeLog& log_;
  int listenSocket_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t boundPort_ = 0;

  std::mutex mutex_;  // guards the members below
  uint64_t nextId_ = 0;
  std::map<uint64_t, Connection> connections_;
  std::vector<uint64_t> finished_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_
