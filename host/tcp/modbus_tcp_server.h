// A Modbus TCP server in front of a loaded module. Each request is framed
// by its MBAP header (or, for RTU over TCP, as an RTU frame: see
// ServerOptions::framing), checked, and answered from the module's words
// through a ModuleGateway.
//
// The connections are served by a fixed pool of event loops, one thread
// each and at most one per core, never a thread per connection: a client
// that sends half a frame, stops reading its replies or vanishes holds up
// no one else, and an idle connection costs only its own small state. The
// gateway serialises the calls into the module. What one connection can
// hold is bounded (see connection.h); TCP keepalive finds peers that
// vanished without a word; and at the connection limit a new client takes
// the place of the longest-idle one, whose socket closes at once.
//
// With TLS, each connection starts with a handshake, which must be done
// within a request's deadline; a client that fails it is closed. What the
// client may then do comes from the role in its certificate.
//
// The event loops, sockets and timers are Boost.Asio's.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/port/tcp_socket.h"
#include "host/tcp/address_range.h"
#include "host/tcp/boost_asio.h"
#include "host/tcp/client_session.h"
#include "host/tcp/connection.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"
#include "host/tcp/server_options.h"
#include "host/tcp/tls_context.h"
#include "util/contract.h"

namespace modbus_server::tcp {

class ModbusTcpServer {
 public:
  // gateway and log must outlive the server.
  ModbusTcpServer(ModuleGateway& gateway, ServerOptions options, ServeLog& log);
  // Closes every connection and releases the sockets.
  // REQUIRES: Run is not running (Stop it and wait for it first).
  ~ModbusTcpServer();

  ModbusTcpServer(const ModbusTcpServer&) = delete;
  ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

  // Binds and listens. On failure returns false and sets *error.
  bool Listen(std::string* error);
  // The port that Listen bound. REQUIRES: Listen succeeded.
  uint16_t port() const {
    MODBUS_SERVER_REQUIRE(boundPort_ != 0);
    return boundPort_;
  }
  // "address:port" of what Listen bound. REQUIRES: Listen succeeded.
  std::string ListeningOn() const {
    return port::EndpointText(options_.bindAddress, port());
  }

  // Serves clients until Stop, then closes every connection and returns
  // once they have ended. REQUIRES: Listen succeeded.
  void Run();
  // Makes Run return, soon: it closes every connection at once. Safe from
  // any thread, also before Run. REQUIRES: Listen succeeded.
  void Stop();

 private:
  struct Entry {
    std::shared_ptr<Connection> connection;
    bool dropped = false;  // closed to make room for a new client
  };
  using Loop = asio::io_context;
  using WorkGuard = asio::executor_work_guard<Loop::executor_type>;

  // Makes the event loops, as many as there are room for; false with
  // *error when there is none.
  bool MakeLoops(std::string* error);
  asio::awaitable<void> AcceptClients();
  // Starts serving a client that the listener took, or refuses it.
  void Admit(asio::ip::tcp::socket socket);
  // The loop for the next connection, in turn.
  Loop& NextLoop();
  // Records a connection and starts it; false when there is no memory.
  bool StartConnection(asio::ip::tcp::socket socket, const std::string& peer);
  // Closes one connection to make room, and logs it with why: one that
  // has sent no request for longer than a request may take since it
  // connected, else the one whose last request (or connection) is oldest.
  // False when there is none.
  // REQUIRES: held holds mutex_.
  bool DropLongestIdle(const std::unique_lock<std::mutex>& held,
                       const std::string& why);
  // A connection's end, on its loop.
  void Ended(Connection& connection, const std::string& why) noexcept;
  // Takes a connection off the record.
  void Forget(uint64_t id) noexcept;
  // Whether as many dropped connections as the connection limit are
  // still closing: then the listener takes no client until fewer are.
  bool TooManyClosing();
  // Runs loop until it has no more work, through any failure of a handler.
  void RunLoop(Loop& loop);
  // On the first loop: closes the listener and every connection.
  void BeginStop();

  ModuleGateway& gateway_;
  const ServerOptions options_;
  ServeLog& log_;
  const ConnectionSettings settings_;
  // Made by Listen; loops_[0] listens.
  std::vector<std::unique_ptr<Loop>> loops_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> acceptPause_;
  std::vector<WorkGuard> work_;  // keeps the loops running until Stop
  size_t loopsRunning_ = 1;      // the loops that have a thread
  size_t nextLoop_ = 0;
  uint16_t boundPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};  // Run has begun and not yet returned

  std::mutex mutex_;    // guards the members below
  size_t open_ = 0;     // connections neither ended nor dropped
  size_t closing_ = 0;  // connections dropped and not yet ended
  std::unordered_map<uint64_t, Entry> connections_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_
