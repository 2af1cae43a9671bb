#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/port/socket_address.h"
#include "host/port/tcp_socket.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

template <typename Value>
void SetOption(SocketHandle socket, int level, int name, const Value& value) {
  setsockopt(Fd(socket), level, name, &value, sizeof value);
}

}  // namespace

bool StartSockets(std::string*) { return true; }

std::string LastSocketError() { return std::strerror(errno); }

SocketHandle ListenTcp(const IpAddress& address, uint16_t port, int backlog,
                       std::string* error) {
  socklen_t size = 0;
  const sockaddr_storage where = ToSocketAddress(address, port, &size);
  const int fd = socket(
      where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return kNoSocket;
  }
  // A restarted server may bind while the last one's connections linger.
  SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (address.v6) SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&where), size) != 0 ||
      listen(fd, backlog) != 0) {
    *error = "cannot listen on " + EndpointText(address, port) + ": " +
             std::strerror(errno);
    close(fd);
    return kNoSocket;
  }
  return fd;
}

uint16_t BoundPort(SocketHandle listener) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(Fd(listener), reinterpret_cast<sockaddr*>(&bound), &size);
  return PortOf(bound);
}

SocketHandle AcceptClient(SocketHandle listener, Peer* peer,
                          AcceptFailure* failure) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  const int fd = accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address),
                         &size, SOCK_CLOEXEC);
  if (fd < 0) {
    const bool starved = errno == EMFILE || errno == ENFILE ||
                         errno == ENOBUFS || errno == ENOMEM;
    *failure =
        starved ? AcceptFailure::kOutOfResources : AcceptFailure::kNoClient;
    return kNoSocket;
  }
  peer->address = FromSocketAddress(address);
  peer->port = PortOf(address);
  return fd;
}

void SetClientOptions(SocketHandle socket, const ClientSocketOptions& options) {
  SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, options.keepaliveIdleSeconds);
  SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL,
            options.keepaliveIntervalSeconds);
  SetOption(socket, IPPROTO_TCP, TCP_KEEPCNT, options.keepaliveProbes);
  SetOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT,
            static_cast<unsigned>(1000 * options.unacknowledgedSeconds));
}

const char* ClientOptionsNote() { return ""; }

WaitResult WaitReadable(std::span<const SocketHandle> sockets, int timeoutMs,
                        std::span<bool> ready) {
  MODBUS_SERVER_REQUIRE(ready.size() == sockets.size() && sockets.size() <= 2);
  pollfd fds[2];
  for (size_t i = 0; i < sockets.size(); ++i) {
    fds[i] = {Fd(sockets[i]), POLLIN, 0};
  }
  const int count = poll(fds, sockets.size(), timeoutMs);
  if (count < 0) {
    return errno == EINTR ? WaitResult::kTimedOut : WaitResult::kFailed;
  }
  if (count == 0) return WaitResult::kTimedOut;
  for (size_t i = 0; i < sockets.size(); ++i) ready[i] = fds[i].revents != 0;
  return WaitResult::kReady;
}

ReceiveResult ReceiveSome(SocketHandle socket, std::span<uint8_t> room,
                          int* received) {
  MODBUS_SERVER_REQUIRE(!room.empty());
  const ssize_t got = recv(Fd(socket), room.data(), room.size(), MSG_DONTWAIT);
  if (got > 0) {
    *received = static_cast<int>(got);
    return ReceiveResult::kBytes;
  }
  if (got == 0 || errno == ECONNRESET) return ReceiveResult::kClosed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return ReceiveResult::kNothingYet;
  }
  return ReceiveResult::kFailed;
}

SendResult SendAll(SocketHandle socket, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent =
        send(Fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return SendResult::kTimedOut;
    }
    if (sent <= 0) return SendResult::kGone;
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return SendResult::kSent;
}

void ShutdownSocket(SocketHandle socket) { shutdown(Fd(socket), SHUT_RDWR); }

int ShutdownNoticeMs() { return -1; }

void CloseSocket(SocketHandle socket) { close(Fd(socket)); }

Waker::~Waker() {
  for (SocketHandle end : {readEnd_, writeEnd_}) {
    if (end != kNoSocket) close(Fd(end));
  }
}

bool Waker::Open(std::string* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  return true;
}

void Waker::Wake() {
  if (writeEnd_ == kNoSocket) return;
  const char byte = 1;
  const ssize_t written = write(Fd(writeEnd_), &byte, 1);
  static_cast<void>(written);  // a full pipe already holds a wake-up
}

void Waker::Drain() {
  char bytes[64];
  while (read(Fd(readEnd_), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace modbus_server::port
