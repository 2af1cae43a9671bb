// One client connection of the Modbus TCP server, served on one of the
// server's event loops: it waits on its socket without a thread of its own,
// hands what comes to the request loop (stream_serving.h), through TLS when
// there is TLS, and writes the replies back.
//
// What one connection can hold is bounded by deadlines, all watched by one
// timer: a connection that sends no request for the idle timeout is
// closed; a request must arrive whole within its deadline from its first
// byte, however slowly its bytes (or the TLS records that carry them)
// trickle in; a TLS handshake must be done within the same deadline; and a
// client that leaves its replies unread for 5 s is dropped.

#ifndef MODBUS_SERVER_HOST_TCP_CONNECTION_H_
#define MODBUS_SERVER_HOST_TCP_CONNECTION_H_

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/tcp/boost_asio.h"
#include "host/tcp/byte_stream.h"
#include "host/tcp/server_options.h"
#include "host/tcp/client_session.h"
#include "host/tcp/stream_framing.h"
#include "host/tcp/tls_context.h"
#include "host/tcp/tls_stream.h"

namespace modbus_server::tcp {

// What every connection of a server shares. Each member must outlive the
// connections.
struct ConnectionSettings {
  ModuleGateway& gateway;
  const ServeRules& rules;
  ServeLog& log;
  const TlsContext* tls;  // nullptr: plain Modbus TCP
  FrameDeadlines deadlines;
  MakeStreamFraming makeFraming;  // how requests come and replies go
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Called once, on the connection's loop, when it has ended and its
  // socket is closed, with why it ended ("" when memory ran out).
  using EndHandler = std::function<void(Connection&, const std::string&)>;

  // socket is the client's, on the loop that serves it; peer is its
  // address for the log.
  Connection(asio::ip::tcp::socket socket, const ConnectionSettings& settings,
             std::string peer, uint64_t id, EndHandler onEnd);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts serving, on the connection's loop. Safe from any thread.
  // REQUIRES: called once.
  void Start();
  // Ends the connection as soon as its loop gets to it. Safe from any
  // thread, and after the connection has ended.
  void Close();

  uint64_t id() const { return id_; }
  const std::string& peer() const { return peer_; }

  // When its last request came (its start until then), and whether it has
  // sent one at all: what the server chooses whom to drop by. Read from
  // any thread.
  int64_t LastRequestMs() const { return lastRequestMs_; }
  bool ServedOne() const { return servedOne_; }

 private:
  // What the timer is watching for.
  enum class Deadline { kNone, kIdle, kRequest, kHandshake, kUnread };

  static asio::awaitable<void> Serve(std::shared_ptr<Connection> self);
  // Serves the connection until it ends; returns why it ended.
  asio::awaitable<std::string> ServeConnection();
  // The TLS handshake; "" when it succeeded, else why the connection ends.
  asio::awaitable<std::string> Handshake();
  asio::awaitable<std::string> ServeRequests(ByteStream& stream,
                                             Permissions allowed);
  // Waits for the socket's next bytes and hands them to socketBytes_.
  // False when the connection must end instead; *why then tells why.
  asio::awaitable<bool> ReceiveMore(std::string* why);
  // Writes what is queued for the socket. False with *why when the
  // connection must end instead.
  asio::awaitable<bool> Flush(std::string* why);
  // Why a wait on the socket ended with error.
  std::string WaitEnded(const boost::system::error_code& error) const;

  // Sets the deadline that the timer watches: at deadlineMs on the steady
  // clock (-1: none), kind ends the connection.
  void Watch(Deadline kind, int64_t deadlineMs);
  void ArmTimer(int64_t deadlineMs);
  void OnTimer(const boost::system::error_code& error);
  // After the request loop ran: the deadline of a request under way, or
  // else the idle timeout.
  void WatchRequests(bool tookFrame);
  // Sends what the connection still has queued, TLS's closing alert among
  // it, without waiting, and closes the socket.
  void CloseSocket();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  const ConnectionSettings& settings_;
  const std::string peer_;
  const uint64_t id_;
  EndHandler onEnd_;

  SocketBytes socketBytes_;
  std::unique_ptr<TlsStream> tls_;
  const std::unique_ptr<StreamFraming> framing_;

  Deadline watching_ = Deadline::kNone;
  Deadline expired_ = Deadline::kNone;  // the deadline that ended it
  int64_t deadlineMs_ = -1;
  int64_t armedMs_ = -1;         // when the timer fires; -1: not armed
  int64_t receivedMs_ = 0;       // when bytes last came
  int64_t requestStartMs_ = -1;  // -1: no request under way
  bool closed_ = false;

  std::atomic<int64_t> lastRequestMs_;
  std::atomic<bool> servedOne_{false};
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_CONNECTION_H_
