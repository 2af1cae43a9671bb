// Ranges of client addresses, written as CIDR blocks: "10.0.0.0/8",
// "192.168.1.7" (one address, /32), "fd00::/8", "::1" (/128).

#ifndef MODBUS_SERVER_HOST_TCP_ADDRESS_RANGE_H_
#define MODBUS_SERVER_HOST_TCP_ADDRESS_RANGE_H_

#include <string>
#include <vector>

#include "host/port/tcp_socket.h"

namespace modbus_server::tcp {

struct AddressRange {
  port::IpAddress base;  // its bits past the prefix are 0
  int prefixBits = 0;

  // True for an address of the same family whose first prefixBits bits
  // are base's.
  bool Contains(const port::IpAddress& address) const;
};

// Whether ranges let address in: when it is in one of them, or there are
// none.
bool AllowedBy(const std::vector<AddressRange>& ranges,
               const port::IpAddress& address);

// Parses "ADDRESS" or "ADDRESS/BITS". False with *error for text that is
// neither, a prefix longer than its family's addresses, or an address with
// bits set past its prefix (a likely typing error: 10.1.0.0/8).
bool ParseAddressRange(const std::string& text, AddressRange* range,
                       std::string* error);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_ADDRESS_RANGE_H_
