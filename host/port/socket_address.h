// Between the platform's socket addresses and IpAddress, for the two
// tcp_socket implementations; the socket types are the same on POSIX and
// in Winsock 2.

#ifndef MODBUS_SERVER_HOST_PORT_SOCKET_ADDRESS_H_
#define MODBUS_SERVER_HOST_PORT_SOCKET_ADDRESS_H_

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

#include "host/port/tcp_socket.h"

namespace modbus_server::port {

// The address of an AF_INET or AF_INET6 socket address.
IpAddress FromSocketAddress(const sockaddr_storage& storage);
uint16_t PortOf(const sockaddr_storage& storage);
// The socket address of address and port; *size is its length.
sockaddr_storage ToSocketAddress(const IpAddress& address, uint16_t port,
                                 socklen_t* size);

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_SOCKET_ADDRESS_H_
