// Between Asio's addresses and the platform layer's: the peer of a TCP
// connection or a UDP datagram, and the address a listener binds.

#ifndef MODBUS_SERVER_HOST_TCP_ASIO_ADDRESS_H_
#define MODBUS_SERVER_HOST_TCP_ASIO_ADDRESS_H_

#include <boost/asio/ip/address.hpp>
#include <cstdint>

#include "host/port/tcp_socket.h"
#include "host/tcp/boost_asio.h"

namespace modbus_server::tcp {

// The peer at address and port; an IPv4 address seen through IPv6 is
// taken as the IPv4 address.
port::Peer PeerOf(const asio::ip::address& address, uint16_t port);

asio::ip::address AsioAddress(const port::IpAddress& address);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_ASIO_ADDRESS_H_
