#include "host/tcp/modbus_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "host/tcp/client_session.h"

namespace modbus_server::tcp {
namespace {

// A client that leaves its replies unread this long is dropped.
constexpr int kSendTimeoutSeconds = 5;
// TCP keepalive: the first probe after this much silence, then one every
// kKeepaliveIntervalSeconds; a peer that answers none of kKeepaliveProbes
// (or acknowledges no reply for kUnacknowledgedMs) is gone.
constexpr int kKeepaliveIdleSeconds = 10;
constexpr int kKeepaliveIntervalSeconds = 5;
constexpr int kKeepaliveProbes = 3;
constexpr unsigned kUnacknowledgedMs =
    1000 *
    (kKeepaliveIdleSeconds + kKeepaliveIntervalSeconds * kKeepaliveProbes);
// How long to wait before accepting again when the process had no
// descriptor or memory left for a new connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string PeerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void SetSocketOptions(int socket) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval timeout{kSendTimeoutSeconds, 0};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  const int idle = kKeepaliveIdleSeconds;
  const int interval = kKeepaliveIntervalSeconds;
  const int probes = kKeepaliveProbes;
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  const unsigned unacknowledged = kUnacknowledgedMs;
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged,
             sizeof unacknowledged);
}

// Sends all size bytes; false when the peer is gone or reads nothing for
// kSendTimeoutSeconds.
bool SendAll(int socket, const uint8_t* bytes, int size) {
  while (size > 0) {
    const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<int>(sent);
  }
  return true;
}

std::string CloseReason(FrameStatus status, const MbapHeader& header) {
  switch (status) {
    case FrameStatus::kClosed: return "connection closed";
    case FrameStatus::kIdle:
      return "no request within the idle timeout; closed";
    case FrameStatus::kTooSlow:
      return "request not whole within its deadline; dropped";
    case FrameStatus::kNotModbus:
      if (header.protocol != 0) {
        return "protocol identifier " + std::to_string(header.protocol) +
               " is not Modbus; closing";
      }
      return "length field " + std::to_string(header.length) +
             " is not Modbus; closing";
    case FrameStatus::kError:
    case FrameStatus::kFrame: break;
  }
  return std::string("dropped: ") + std::strerror(errno);
}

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
  for (int fd : {listenSocket_, wakePipe_[0], wakePipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool ModbusTcpServer::Listen(std::string* error) {
  in_addr address{};
  if (inet_pton(AF_INET, options_.bindAddress.c_str(), &address) != 1) {
    *error = "--bind " + options_.bindAddress + ": not a dotted IPv4 address";
    return false;
  }
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  modbus_t* context =
      modbus_new_tcp(options_.bindAddress.c_str(), options_.port);
  if (context == nullptr) {
    *error = std::string("libmodbus: ") + modbus_strerror(errno);
    return false;
  }
  listenSocket_ = modbus_tcp_listen(context, 128);
  const int listenError = errno;
  modbus_free(context);  // keeps the listening socket open
  const std::string where =
      options_.bindAddress + ":" + std::to_string(options_.port);
  if (listenSocket_ < 0) {
    *error = "cannot listen on " + where + ": " + std::strerror(listenError);
    return false;
  }
  fcntl(listenSocket_, F_SETFD, FD_CLOEXEC);
  // A client that resets before it is taken must not block accept.
  fcntl(listenSocket_, F_SETFL, O_NONBLOCK);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &size);
  boundPort_ = ntohs(bound.sin_port);
  return true;
}

void ModbusTcpServer::Run() {
  MODBUS_SERVER_REQUIRE(listenSocket_ >= 0);
  const RunningMark mark(running_);
  while (!stopping_) {
    pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_.Line(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) {
      char bytes[64];
      while (read(wakePipe_[0], bytes, sizeof bytes) > 0) {
      }
    }
    if (!stopping_ && (fds[0].revents & POLLIN)) AcceptOne();
    ReapFinished();
  }
  CloseAll();
}

void ModbusTcpServer::Stop() {
  stopping_ = true;
  Wake();
}

void ModbusTcpServer::Wake() {
  const char byte = 1;
  const ssize_t written = write(wakePipe_[1], &byte, 1);
  (void)written;  // a full pipe already holds a wake-up
}

void ModbusTcpServer::AcceptOne() {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int socket =
      accept4(listenSocket_, reinterpret_cast<sockaddr*>(&address), &size,
              SOCK_CLOEXEC);
  if (socket < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
        errno == ENOMEM) {
      // Make room as at the connection limit, then give the dropped
      // connection's thread a moment to close its descriptor.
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
  try {
    const std::string peer = PeerName(address);
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_ >= static_cast<size_t>(options_.maxConnections)) {
      DropLongestIdle(lock, "at the limit of " +
                                std::to_string(options_.maxConnections) +
                                " connections, for client " + peer);
    }
    SetSocketOptions(socket);
    StartConnection(lock, socket, peer);
  } catch (const std::exception& error) {
    close(socket);
    LogQuietly(log_,
               "refused a client: cannot start its connection: ", error.what());
  }
}

void ModbusTcpServer::StartConnection(const std::unique_lock<std::mutex>& held,
                                      int socket, const std::string& peer) {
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

void ModbusTcpServer::DropLongestIdle(const std::unique_lock<std::mutex>& held,
                                      const std::string& why) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  Connection* victim = nullptr;
  for (auto& [id, connection] : connections_) {
    Connection& c = *connection;
    if (c.socket < 0 || c.dropped) continue;
    if (victim == nullptr || c.servedOne < victim->servedOne ||
        (c.servedOne == victim->servedOne &&
         c.lastRequestMs < victim->lastRequestMs)) {
      victim = &c;
    }
  }
  if (victim == nullptr) return;
  shutdown(victim->socket, SHUT_RDWR);
  victim->dropped = true;
  --open_;
  log_.Line("dropped the longest-idle connection " + why);
}

void ModbusTcpServer::ServeConnection(uint64_t id, Connection* connection,
                                      std::string peer) {
  const int socket = connection->socket;
  std::string reason;  // empty when memory ran out
  try {
    reason = ServeRequests(*connection, peer);
  } catch (const std::exception&) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection->dropped) --open_;
    connection->socket = -1;
    finished_.push_back(id);
  }
  close(socket);
  try {
    log_.Line("client " + peer + ": " +
              (reason.empty() ? "dropped: out of memory" : reason));
  } catch (const std::exception&) {
  }
  Wake();
}

std::string ModbusTcpServer::ServeRequests(Connection& connection,
                                           const std::string& peer) {
  ClientSession session(gateway_, log_, peer);
  FrameReader reader(connection.socket, options_.deadlines);
  uint8_t reply[kMaxReplyBytes];
  for (;;) {
    MbapHeader header;
    std::span<const uint8_t> frame;
    const FrameStatus status = reader.Next(&header, &frame);
    if (status != FrameStatus::kFrame) return CloseReason(status, header);
    connection.lastRequestMs = SteadyMilliseconds();
    connection.servedOne = true;
    const int size = session.Serve(header, frame, reply);
    if (size == 0) return "connection closed by the server";
    if (!SendAll(connection.socket, reply, size)) {
      return errno == EAGAIN ? "replies left unread; dropped"
                             : "connection closed";
    }
  }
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
      if (connection->socket >= 0) shutdown(connection->socket, SHUT_RDWR);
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
