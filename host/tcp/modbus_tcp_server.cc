#include "host/tcp/modbus_tcp_server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "host/tcp/client_session.h"
#include "host/tcp/stream_serving.h"
#include "host/tcp/tls_stream.h"

namespace modbus_server::tcp {
namespace {

// A client that leaves its replies unread for 5 s is dropped; TCP keepalive
// probes a silent peer after 10 s, then every 5 s, and gives up after 3
// unanswered probes, or when a reply stays unacknowledged for 25 s.
constexpr port::ClientSocketOptions kClientOptions{
    .sendTimeoutSeconds = 5,
    .keepaliveIdleSeconds = 10,
    .keepaliveIntervalSeconds = 5,
    .keepaliveProbes = 3,
    .unacknowledgedSeconds = 10 + 5 * 3,
};
// How long to wait before accepting again when the process had no
// descriptor or memory left for a new connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long a new client waits at most for a dropped connection's thread to
// end when there was no memory for its own.
constexpr int64_t kRoomWaitMs = 1000;
constexpr int kListenBacklog = 128;

// Sets a flag for as long as it lives: Run's, so that the destructor can
// check that Run has returned, however it returns.
class RunningMark {
 public:
  explicit RunningMark(std::atomic<bool>& running) : running_(running) {
    running_ = true;
  }
  ~RunningMark() { running_ = false; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  std::atomic<bool>& running_;
};

// Logs text and detail, unless there is no memory left for the line.
void LogQuietly(ServeLog& log, const char* text,
                const char* detail = "") noexcept {
  try {
    log.Line(std::string(text) + detail);
  } catch (const std::exception&) {
  }
}

}  // namespace

ModbusTcpServer::ModbusTcpServer(ModuleGateway& gateway, ServerOptions options,
                                 ServeLog& log)
    : gateway_(gateway), options_(std::move(options)), log_(log) {}

ModbusTcpServer::~ModbusTcpServer() {
  MODBUS_SERVER_REQUIRE(!running_);
  CloseAll();
  if (listenSocket_ != port::kNoSocket) port::CloseSocket(listenSocket_);
}

bool ModbusTcpServer::Listen(std::string* error) {
  if (!port::StartSockets(error) || !waker_.Open(error)) return false;
  listenSocket_ = port::ListenTcp(options_.bindAddress, options_.port,
                                  kListenBacklog, error);
  if (listenSocket_ == port::kNoSocket) return false;
  boundPort_ = port::BoundPort(listenSocket_);
  return true;
}

void ModbusTcpServer::Run() {
  MODBUS_SERVER_REQUIRE(listenSocket_ != port::kNoSocket);
  const RunningMark mark(running_);
  while (!stopping_) {
    const port::SocketHandle sockets[2] = {listenSocket_, waker_.handle()};
    bool ready[2] = {false, false};
    const port::WaitResult wait = port::WaitReadable(sockets, -1, ready);
    if (wait == port::WaitResult::kFailed) {
      log_.Line("waiting for clients failed: " + port::LastSocketError());
      break;
    }
    if (wait == port::WaitResult::kTimedOut) continue;
    if (ready[1]) waker_.Drain();
    if (!stopping_ && ready[0]) AcceptOne();
    ReapFinished();
  }
  CloseAll();
}

void ModbusTcpServer::Stop() {
  stopping_ = true;
  waker_.Wake();
}

void ModbusTcpServer::AcceptOne() {
  port::Peer from;
  port::AcceptFailure failure{};
  const port::SocketHandle socket =
      port::AcceptClient(listenSocket_, &from, &failure);
  if (socket == port::kNoSocket) {
    if (failure == port::AcceptFailure::kOutOfResources) {
      // Make room as at the connection limit, then give the dropped
      // connection's thread a moment to close its socket.
      LogQuietly(log_, "cannot accept a client: out of descriptors or memory");
      try {
        std::unique_lock<std::mutex> lock(mutex_);
        DropLongestIdle(lock, "for lack of descriptors or memory");
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(kAcceptPause);
    }
    return;  // or the client left before we took it
  }
  if (!Allowed(from.address)) {
    port::CloseSocket(socket);
    try {
      log_.Line("client " + port::EndpointText(from.address, from.port) +
                ": not an allowed address; closed");
    } catch (const std::exception&) {
    }
    return;
  }
  try {
    const std::string peer = port::EndpointText(from.address, from.port);
    port::SetClientOptions(socket, kClientOptions);
    if (TryStart(socket, peer)) return;
    // No thread for it: make room as at the connection limit, once.
    MakeRoom("for lack of memory for client " + peer + "'s thread");
    if (TryStart(socket, peer)) return;
    port::CloseSocket(socket);
    LogQuietly(log_, "refused a client: cannot start its connection");
  } catch (const std::exception& error) {
    port::CloseSocket(socket);
    LogQuietly(log_,
               "refused a client: cannot start its connection: ", error.what());
  }
}

bool ModbusTcpServer::TryStart(port::SocketHandle socket,
                               const std::string& peer) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (open_ >= static_cast<size_t>(options_.maxConnections)) {
    DropLongestIdle(lock, "at the limit of " +
                              std::to_string(options_.maxConnections) +
                              " connections, for client " + peer);
  }
  try {
    StartConnection(lock, socket, peer);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ModbusTcpServer::MakeRoom(const std::string& why) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!DropLongestIdle(lock, why)) return;
  }
  // The dropped connection's thread gives its memory back once it has
  // ended and been joined.
  const int64_t giveUpMs = SteadyMilliseconds() + kRoomWaitMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!finished_.empty() || SteadyMilliseconds() >= giveUpMs) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ReapFinished();
}

bool ModbusTcpServer::Allowed(const port::IpAddress& address) const {
  if (options_.allowed.empty()) return true;
  return std::any_of(options_.allowed.begin(), options_.allowed.end(),
                     [&address](const AddressRange& range) {
                       return range.Contains(address);
                     });
}

void ModbusTcpServer::StartConnection(const std::unique_lock<std::mutex>& held,
                                      port::SocketHandle socket,
                                      const std::string& peer) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  const uint64_t id = nextId_++;
  // Room for the thread's own bookkeeping, so that ending cannot fail.
  finished_.reserve(connections_.size() + 1);
  auto connection = std::make_unique<Connection>();
  connection->socket = socket;
  connection->lastRequestMs = SteadyMilliseconds();
  Connection& added =
      *connections_.emplace(id, std::move(connection)).first->second;
  try {
    added.thread =
        std::thread(&ModbusTcpServer::ServeConnection, this, id, &added, peer);
  } catch (...) {
    connections_.erase(id);
    throw;
  }
  ++open_;
  try {
    log_.Line("client " + peer + ": connected (" + std::to_string(open_) +
              " open)");
  } catch (const std::exception&) {
    // The connection runs; only its log line is lost.
  }
}

bool ModbusTcpServer::DropLongestIdle(const std::unique_lock<std::mutex>& held,
                                      const std::string& why) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  const int64_t now = SteadyMilliseconds();
  const int64_t grace = options_.deadlines.requestDeadlineMs;
  // First a connection that has sent no request for longer than a request
  // may take since it connected; then the one whose last request (or, for
  // a newcomer, its connection) is oldest. A newcomer still within its
  // first request's deadline thus goes only after every connection that
  // was answered before it came and has been idle since.
  const auto rank = [now, grace](const Connection& c) {
    const bool squatter = !c.servedOne && now - c.lastRequestMs >= grace;
    return std::pair<int, int64_t>(squatter ? 0 : 1, c.lastRequestMs);
  };
  Connection* victim = nullptr;
  for (auto& [id, connection] : connections_) {
    Connection& c = *connection;
    if (c.socket == port::kNoSocket || c.dropped) continue;
    if (victim == nullptr || rank(c) < rank(*victim)) victim = &c;
  }
  if (victim == nullptr) return false;
  victim->shutDown = true;
  port::ShutdownSocket(victim->socket);
  victim->dropped = true;
  --open_;
  log_.Line("dropped the longest-idle connection " + why);
  return true;
}

void ModbusTcpServer::ServeConnection(uint64_t id, Connection* connection,
                                      std::string peer) {
  const port::SocketHandle socket = connection->socket;
  std::string reason;  // empty when memory ran out
  try {
    reason = ServeRequests(*connection, peer);
  } catch (const std::exception&) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection->dropped) --open_;
    connection->socket = port::kNoSocket;
    finished_.push_back(id);
  }
  port::CloseSocket(socket);
  try {
    log_.Line("client " + peer + ": " +
              (reason.empty() ? "dropped: out of memory" : reason));
  } catch (const std::exception&) {
  }
  waker_.Wake();
}

std::string ModbusTcpServer::ServeRequests(Connection& connection,
                                           const std::string& peer) {
  SocketStream socket(connection.socket, connection.shutDown);
  if (options_.tls == nullptr) {
    return ServeFrames(connection, socket, peer,
                       options_.rules.PermissionsOf(std::nullopt));
  }
  TlsStream tls(*options_.tls, socket);
  std::string error;
  if (!tls.Handshake(
          SteadyMilliseconds() + options_.deadlines.requestDeadlineMs,
          &error)) {
    return error + "; closed";
  }
  const CertificateRole role = tls.PeerRole();
  const Permissions allowed = options_.rules.PermissionsOf(role.Name());
  log_.Line("client " + peer + ": " + tls.Summary() + ", " +
            (options_.tls->AuthenticatesClients() ? role.Describe()
                                                  : "not authenticated") +
            ", permissions " + allowed.Text());
  return ServeFrames(connection, tls, peer, allowed);
}

std::string ModbusTcpServer::ServeFrames(Connection& connection,
                                         ByteStream& stream,
                                         const std::string& peer,
                                         Permissions allowed) {
  ClientSession session(gateway_, options_.rules, log_, peer, allowed);
  return ServeStream(stream, session, options_.deadlines, [&connection] {
    connection.lastRequestMs = SteadyMilliseconds();
    connection.servedOne = true;
  });
}

void ModbusTcpServer::ReapFinished() {
  // A finished thread takes mutex_ no more, so it is joined under it; and
  // nothing here allocates.
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t id : finished_) {
    auto found = connections_.find(id);
    found->second->thread.join();
    connections_.erase(found);
  }
  finished_.clear();
}

void ModbusTcpServer::CloseAll() {
  std::vector<std::thread*> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, connection] : connections_) {
      if (connection->socket != port::kNoSocket) {
        connection->shutDown = true;
        port::ShutdownSocket(connection->socket);
      }
      threads.push_back(&connection->thread);
    }
  }
  for (std::thread* thread : threads) {
    if (thread->joinable()) thread->join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.clear();
  finished_.clear();
  open_ = 0;
}

}  // namespace modbus_server::tcp
