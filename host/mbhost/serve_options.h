// The options of `mbhost serve`: what they set, their parser and their
// help.

#ifndef MODBUS_SERVER_HOST_MBHOST_SERVE_OPTIONS_H_
#define MODBUS_SERVER_HOST_MBHOST_SERVE_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/port/serial_line.h"
#include "host/port/tcp_socket.h"
#include "host/tcp/server_options.h"
#include "host/tcp/stations.h"
#include "host/tcp/tls_context.h"

namespace modbus_server::mbhost {

// Where a listener given as [ADDRESS:]PORT listens: a numeric address and
// a port (0: any free).
struct ListenAddress {
  port::IpAddress address;
  uint16_t port = 0;
};

// The serial line that --serial and the options after it ask for.
struct SerialChoice {
  std::string device;  // empty: no serial line
  bool ascii = false;  // else RTU
  uint32_t baud = 19200;
  port::Parity parity = port::Parity::kEven;
  std::optional<int> stopBits;  // none: 1 with parity, else 2
  std::optional<int> dataBits;  // none: 8 for RTU, 7 for ASCII
  bool rs485 = false;
};

// What the options of serve ask for.
struct ServeSettings {
  std::string preloadPath;  // empty: no preload
  // The server as the options set it; the port and the TLS context come
  // from port and tls (see PrepareServer).
  tcp::ServerOptions server;
  std::optional<uint16_t> port;  // none: the default port, plain or TLS
  tcp::TlsFiles tls;
  uint16_t updateTimeWord = 1000;
  bool quiet = false;
  std::optional<ListenAddress> console;  // none: no console
  std::string consoleTokenPath;          // empty: no token
  SerialChoice serial;
  // The station addresses of the serial line and of RTU over TCP.
  tcp::StationSet units = tcp::StationSet::Of({1});
  std::optional<ListenAddress> rtuOverTcp;  // none: not served
  std::optional<ListenAddress> udp;         // none: not served
  // Whether an option of Modbus TCP's own listener (--bind, --port, the
  // TLS files) was given: with another listener, Modbus TCP is served only
  // then.
  bool tcpNamed = false;

  // Whether Modbus TCP is served: when no other listener is named, or an
  // option of its own is.
  bool ServesTcp() const {
    return tcpNamed || (serial.device.empty() && !rtuOverTcp && !udp);
  }
};

// Fills *settings from args, the words after serve that are not mbhost's
// own options. False with *error on bad usage: an unknown option, a
// missing or bad value, TLS options that do not go together, a console
// beyond loopback without a token, serial options without --serial, or UDP
// beyond loopback without --allow.
bool ParseServeOptions(const std::vector<std::string>& args,
                       ServeSettings* settings, std::string* error);

// What `serve --help` prints.
std::string ServeUsage();

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_SERVE_OPTIONS_H_
