// What the Modbus TCP front end needs of the system's TCP sockets beyond
// what Asio gives it, the same on POSIX and Windows: a listening socket
// that listens exactly where asked, the options of client sockets
// (keepalive and the like), and IP addresses as text.
//
// Implemented by tcp_socket_posix.cc (BSD sockets) and
// tcp_socket_windows.cc (Winsock 2).

#ifndef MODBUS_SERVER_HOST_PORT_TCP_SOCKET_H_
#define MODBUS_SERVER_HOST_PORT_TCP_SOCKET_H_

#include <array>
#include <cstdint>
#include <string>

namespace modbus_server::port {

// A descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Makes sockets usable in this process (Winsock's start-up; on POSIX
// nothing). False with *error when they are not.
bool StartSockets(std::string* error);

// An IPv4 or IPv6 address. An IPv4 address seen through IPv6
// (::ffff:a.b.c.d) is taken as the IPv4 address.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 in the first 4

  bool operator==(const IpAddress&) const = default;
  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
};

// A numeric IPv4 address (dotted, four parts) or IPv6 address (one seen
// through IPv6 taken as the IPv4 address); false when text is neither.
bool ParseIpAddress(const std::string& text, IpAddress* address);
// "a.b.c.d", or the IPv6 address in its shortest form.
std::string AddressText(const IpAddress& address);
// "a.b.c.d:port" or "[v6]:port".
std::string EndpointText(const IpAddress& address, uint16_t port);

// Listens on address and port (0: any free one), with room for backlog
// connections not yet taken; an IPv6 socket takes IPv6 only, so that it
// listens exactly where asked. The socket is non-blocking and not
// inherited by child processes. Returns kNoSocket with *error on failure.
SocketHandle ListenTcp(const IpAddress& address, uint16_t port, int backlog,
                       std::string* error);
// The port that a listening socket is bound to.
uint16_t BoundPort(SocketHandle listener);

struct Peer {
  IpAddress address;
  uint16_t port = 0;
};

struct ClientSocketOptions {
  // TCP keepalive: the first probe after this much silence, then one every
  // keepaliveIntervalSeconds, up to keepaliveProbes unanswered ones.
  int keepaliveIdleSeconds = 10;
  int keepaliveIntervalSeconds = 5;
  int keepaliveProbes = 3;
  // Sent bytes that stay unacknowledged this long end the connection.
  int unacknowledgedSeconds = 25;
};
// Sets Nagle off and the options above, as far as the platform has them
// (see ClientOptionsNote); an option that the system refuses is left at its
// default.
void SetClientOptions(SocketHandle socket, const ClientSocketOptions& options);
// How the platform falls short of ClientSocketOptions, for the user; ""
// where it does not.
const char* ClientOptionsNote();

void CloseSocket(SocketHandle socket);

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_TCP_SOCKET_H_
