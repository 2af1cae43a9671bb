// A Modbus TCP server in front of a loaded module. Each request is framed
// by its MBAP header, checked, and answered from the module's words
// through a ModuleGateway.
//
// Each client connection is served by a thread of its own, so that a client
// that sends half a frame, stops reading its replies or vanishes holds up
// no one else; the gateway serialises the calls into the module. What one
// connection can hold is bounded: a connection that sends no request for
// the idle timeout is closed, a request must arrive whole within its
// deadline, TCP keepalive finds peers that vanished without a word, a
// client that leaves its replies unread for 5 s is dropped, and at the
// connection limit a new client takes the place of the longest-idle one.
//
// With TLS, each connection starts with a handshake, which must be done
// within a request's deadline; a client that fails it is closed. What the
// client may then do comes from the role in its certificate.
//
// The sockets are the platform's, through port/tcp_socket.h.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/port/tcp_socket.h"
#include "host/tcp/address_range.h"
#include "host/tcp/client_session.h"
#include "host/tcp/frame_reader.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"
#include "host/tcp/tls_context.h"
#include "util/contract.h"

namespace modbus_server::tcp {

struct ServerOptions {
  port::IpAddress bindAddress = {.v6 = false, .bytes = {127, 0, 0, 1}};
  uint16_t port = 1502;  // 0: any free port
  // A client from an address in none of these is closed at once; empty:
  // every address may connect.
  std::vector<AddressRange> allowed;
  // At this many open connections a new client drops the longest-idle one.
  int maxConnections = 256;
  FrameDeadlines deadlines;
  ServeRules rules;
  // nullptr: plain Modbus TCP.
  std::shared_ptr<const TlsContext> tls;
};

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
    MODBUS_SERVER_REQUIRE(listenSocket_ != port::kNoSocket);
    return boundPort_;
  }
  // "address:port" of what Listen bound. REQUIRES: Listen succeeded.
  std::string ListeningOn() const {
    return port::EndpointText(options_.bindAddress, port());
  }

  // Serves clients until Stop, then closes every connection and returns
  // once their threads have ended. REQUIRES: Listen succeeded.
  void Run();
  // Makes Run return. Safe from any thread and from a signal handler.
  void Stop();

 private:
  struct Connection {
    // kNoSocket once its thread has closed it.
    port::SocketHandle socket = port::kNoSocket;
    bool dropped = false;  // shut down to make room for a new client
    // Set before the server shuts the socket down, for its reader.
    std::atomic<bool> shutDown{false};
    // When its last request came (its start until then), for the choice
    // of whom to drop; and whether it has sent one at all.
    std::atomic<int64_t> lastRequestMs{0};
    std::atomic<bool> servedOne{false};
    std::thread thread;
  };

  // Takes one client off the listening socket and starts its thread; a
  // client whose thread cannot start, or whose address is not allowed, is
  // refused and logged.
  void AcceptOne();
  bool Allowed(const port::IpAddress& address) const;
  // Records a connection and starts its thread. Throws when either fails
  // (std::system_error for the thread), leaving no record. REQUIRES: held holds
  // mutex_.
  void StartConnection(const std::unique_lock<std::mutex>& held,
                       port::SocketHandle socket, const std::string& peer);
  // Starts the connection of a new client, at the connection limit after
  // dropping the longest-idle one; false when its thread cannot start.
  bool TryStart(port::SocketHandle socket, const std::string& peer);
  // Drops the longest-idle connection and waits, briefly, for its thread to
  // end and give back its memory.
  void MakeRoom(const std::string& why);
  // Shuts down one connection to make room, and logs it with why: one that
  // has sent no request for longer than a request may take since it
  // connected, else the one whose last request (or connection) is oldest.
  // False when there is none.
  // REQUIRES: held holds mutex_.
  bool DropLongestIdle(const std::unique_lock<std::mutex>& held,
                       const std::string& why);
  void ServeConnection(uint64_t id, Connection* connection, std::string peer);
  // Serves the connection until it ends; returns why it ended.
  std::string ServeRequests(Connection& connection, const std::string& peer);
  // Serves requests from stream until it ends, with the permissions
  // allowed; returns why it ended.
  std::string ServeFrames(Connection& connection, ByteStream& stream,
                          const std::string& peer, Permissions allowed);
  // Joins the threads of connections that have ended.
  void ReapFinished();
  void CloseAll();

  ModuleGateway& gateway_;
  const ServerOptions options_;
  ServeLog& log_;
  port::SocketHandle listenSocket_ = port::kNoSocket;
  // Makes Run look at its connections and its stop flag.
  port::Waker waker_;
  uint16_t boundPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};  // Run has begun and not yet returned

  std::mutex mutex_;  // guards the members below
  uint64_t nextId_ = 0;
  size_t open_ = 0;  // connections neither finished nor dropped
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<uint64_t> finished_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_TCP_SERVER_H_
