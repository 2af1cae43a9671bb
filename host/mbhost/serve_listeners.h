// The listeners of `mbhost serve`, all over the one module: Modbus TCP
// (plain or TLS), RTU over TCP, Modbus UDP and a serial line, each as the
// settings ask, each with its own counters, each served on threads of its
// own and stopped together.

#ifndef MODBUS_SERVER_HOST_MBHOST_SERVE_LISTENERS_H_
#define MODBUS_SERVER_HOST_MBHOST_SERVE_LISTENERS_H_

#include <optional>
#include <string>
#include <vector>

#include "host/mbhost/serve_options.h"
#include "host/serial/serial_line_server.h"
#include "host/tcp/listener_counters.h"
#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/modbus_udp_server.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/serve_log.h"

namespace modbus_server::mbhost {

class ServeListeners {
 public:
  // tcpOptions are Modbus TCP's, as PrepareServer made them; the other
  // listeners share their rules, and RTU over TCP their limits. gateway,
  // settings and log must outlive the listeners.
  ServeListeners(tcp::ModuleGateway& gateway, const ServeSettings& settings,
                 tcp::ServerOptions tcpOptions, tcp::ServeLog& log);

  // Binds every listener that listens on a socket; a serial line opens as
  // it is served. False with *error when one cannot.
  bool Listen(std::string* error);
  // The start-up lines: each listener with where it is and how it serves,
  // Modbus TCP's naming modulePath. REQUIRES: Listen succeeded.
  std::vector<std::string> StartUpLines(const std::string& modulePath) const;
  // Each listener for the console. REQUIRES: Listen succeeded.
  std::vector<tcp::ListenerInfo> Infos() const;

  // Serves until Stop. REQUIRES: Listen succeeded.
  void Run();
  // Makes Run return soon. Safe from any thread, also before Run.
  void Stop();

 private:
  const ServeSettings& settings_;
  const tcp::ServerOptions tcpOptions_;
  tcp::ListenerCounters tcpCounters_;
  tcp::ListenerCounters rtuCounters_;
  tcp::ListenerCounters udpCounters_;
  tcp::ListenerCounters serialCounters_;
  std::optional<tcp::ModbusTcpServer> tcp_;
  std::optional<tcp::ModbusTcpServer> rtuOverTcp_;
  std::optional<tcp::ModbusUdpServer> udp_;
  std::optional<serial::SerialLineServer> serial_;
};

// RTU over TCP's options: Modbus TCP's, on listen, without TLS.
tcp::ServerOptions RtuOverTcpOptions(const tcp::ServerOptions& tcpOptions,
                                     const ListenAddress& listen);

// The line that settings.serial asks for.
port::SerialSettings SerialSettingsOf(const SerialChoice& serial);

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_SERVE_LISTENERS_H_
