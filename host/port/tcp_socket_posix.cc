#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

void CloseSocket(SocketHandle socket) { close(Fd(socket)); }


}  // namespace modbus_server::port
