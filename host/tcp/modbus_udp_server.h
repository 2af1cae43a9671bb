// Modbus TCP frames in UDP datagrams: one request a datagram, its reply
// sent back to the sender. A datagram that is not one whole Modbus frame
// is dropped, and so is one from a sender that the allowed ranges leave
// out. There are no connections, hence no deadlines: a reply that the
// socket cannot take at once is dropped, as UDP may drop it anyway.
//
// A read reply can be 20 times the size of its request, so a listener open
// to the world would amplify spoofed traffic: serve binds loopback unless
// told otherwise, and beyond loopback only with allowed ranges.
//
// One thread, one Boost.Asio event loop.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_UDP_SERVER_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_UDP_SERVER_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/port/tcp_socket.h"
#include "host/tcp/address_range.h"
#include "host/tcp/boost_asio.h"
#include "host/tcp/client_session.h"
#include "host/tcp/listener_counters.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"

namespace modbus_server::tcp {

struct UdpOptions {
  port::IpAddress bindAddress = {.v6 = false, .bytes = {127, 0, 0, 1}};
  uint16_t port = 1502;               // 0: any free port
  std::vector<AddressRange> allowed;  // empty: every sender
};

class ModbusUdpServer {
 public:
  // Every argument must outlive the server.
  ModbusUdpServer(ModuleGateway& gateway, const ServeRules& rules,
                  UdpOptions options, ServeLog& log,
                  ListenerCounters& counters);

  ModbusUdpServer(const ModbusUdpServer&) = delete;
  ModbusUdpServer& operator=(const ModbusUdpServer&) = delete;

  // Binds. On failure returns false and sets *error.
  bool Listen(std::string* error);
  // "address:port" of what Listen bound. REQUIRES: Listen succeeded.
  std::string ListeningOn() const;

  // Serves datagrams until Stop. REQUIRES: Listen succeeded.
  void Run();
  // Makes Run return soon. Safe from any thread, also before Run.
  void Stop();

 private:
  asio::awaitable<void> ServeDatagrams();
  // The reply to one datagram from sender; empty when there is none.
  std::span<const uint8_t> Answer(std::span<const uint8_t> datagram,
                                  const asio::ip::udp::endpoint& sender);

  ModuleGateway& gateway_;
  const ServeRules& rules_;
  const UdpOptions options_;
  ServeLog& log_;
  ListenerCounters& counters_;
  asio::io_context loop_{1};
  asio::ip::udp::socket socket_{loop_};
  uint16_t boundPort_ = 0;
  std::vector<uint8_t> reply_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_UDP_SERVER_H_
