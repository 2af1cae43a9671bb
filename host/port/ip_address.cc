// The parts of tcp_socket.h's addresses that are the same on every
// platform: inet_pton and inet_ntop, and the socket address structures,
// are alike in POSIX and Winsock 2.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/port/socket_address.h"
#include "host/port/tcp_socket.h"

namespace modbus_server::port {
namespace {

// The first 12 bytes of an IPv4 address seen through IPv6.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0,    0,
                                       0, 0, 0, 0, 0xFF, 0xFF};

// address, with an IPv4 address seen through IPv6 turned into it.
IpAddress Unmapped(IpAddress address) {
  if (address.v6 &&
      std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix),
                 address.bytes.begin())) {
    IpAddress v4;
    std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
  }
  return address;
}

}  // namespace

bool IpAddress::IsLoopback() const {
  if (!v6) return bytes[0] == 127;
  return std::all_of(bytes.begin(), bytes.end() - 1,
                     [](uint8_t byte) { return byte == 0; }) &&
         bytes[15] == 1;
}

bool ParseIpAddress(const std::string& text, IpAddress* address) {
  IpAddress parsed;
  if (inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) != 1) {
    parsed.v6 = true;
    if (inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()) != 1) {
      return false;
    }
  }
  *address = Unmapped(parsed);
  return true;
}

std::string AddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text,
            sizeof text);
  return text;
}

std::string EndpointText(const IpAddress& address, uint16_t port) {
  const std::string host = AddressText(address);
  return (address.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

IpAddress FromSocketAddress(const sockaddr_storage& storage) {
  IpAddress address;
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(address.bytes.data(), &v4.sin_addr, 4);
    return address;
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
  address.v6 = true;
  std::memcpy(address.bytes.data(), &v6.sin6_addr, 16);
  return Unmapped(address);
}

uint16_t PortOf(const sockaddr_storage& storage) {
  return ntohs(storage.ss_family == AF_INET
                   ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                   : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

sockaddr_storage ToSocketAddress(const IpAddress& address, uint16_t port,
                                 socklen_t* size) {
  sockaddr_storage storage{};
  if (address.v6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
    *size = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
    *size = sizeof v4;
  }
  return storage;
}

}  // namespace modbus_server::port
