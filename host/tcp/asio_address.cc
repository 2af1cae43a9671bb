/*
 * Converts addresses between Asio's types and the platform layer's, which keeps both families in
 * one byte array with a v6 flag.
 */
#include "host/tcp/asio_address.h"

#include <algorithm>

namespace modbus_server::tcp {

port::Peer PeerOf(const asio::ip::address& address, uint16_t port) {
  port::Peer peer;
  peer.port = port;
  asio::ip::address plain = address;
  if (plain.is_v6() && plain.to_v6().is_v4_mapped()) {
    plain = asio::ip::make_address_v4(asio::ip::v4_mapped, plain.to_v6());
  }
  if (plain.is_v4()) {
    const auto bytes = plain.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), peer.address.bytes.begin());
  } else {
    peer.address.v6 = true;
    const auto bytes = plain.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), peer.address.bytes.begin());
  }
  return peer;
}

asio::ip::address AsioAddress(const port::IpAddress& address) {
  if (address.v6) {
    asio::ip::address_v6::bytes_type bytes;
    std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
    return asio::ip::address_v6(bytes);
  }
  asio::ip::address_v4::bytes_type bytes;
  // Takes just the first 4 bytes, where PeerOf also puts an IPv4 address.
  std::copy_n(address.bytes.begin(), bytes.size(), bytes.begin());
  return asio::ip::address_v4(bytes);
}

}  // namespace modbus_server::tcp
