// What a Modbus TCP server is set up with (modbus_tcp_server.h), apart
// from the server and its event loops, so that what only sets it up, such
// as mbhost's option parser, needs none of them.

#ifndef MODBUS_SERVER_HOST_TCP_SERVER_OPTIONS_H_
#define MODBUS_SERVER_HOST_TCP_SERVER_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "host/port/tcp_socket.h"
#include "host/tcp/address_range.h"
#include "host/tcp/client_session.h"
#include "host/tcp/mbap_framing.h"
#include "host/tcp/stream_framing.h"
#include "host/tcp/tls_context.h"

namespace modbus_server::tcp {

struct FrameDeadlines {
  int idleTimeoutMs = 60000;  // 0: wait for a request for ever
  int requestDeadlineMs = 2000;
};

struct ServerOptions {
  port::IpAddress bindAddress = {.v6 = false, .bytes = {127, 0, 0, 1}};
  uint16_t port = 1502;  // 0: any free port
  // A client from an address in none of these is closed at once; empty:
  // every address may connect.
  std::vector<AddressRange> allowed;
  // At this many open connections a new client drops the longest-idle one.
  int maxConnections = 256;
  FrameDeadlines deadlines;
  ServeRules rules;
  // nullptr: plain Modbus TCP.
  std::shared_ptr<const TlsContext> tls;
  // How the connections' requests are framed: Modbus TCP's MBAP, or RTU
  // frames for RTU over TCP.
  MakeStreamFraming framing = MbapFramings(nullptr);
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_SERVER_OPTIONS_H_
