// The options of `mbhost serve`: what they set, their parser and their
// help.

#ifndef MODBUS_SERVER_HOST_MBHOST_SERVE_OPTIONS_H_
#define MODBUS_SERVER_HOST_MBHOST_SERVE_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/port/tcp_socket.h"
#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/tls_context.h"

namespace modbus_server::mbhost {

// Where the console listens: a numeric address and a port (0: any free).
struct ConsoleListen {
  port::IpAddress address;
  uint16_t port = 0;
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
  std::optional<ConsoleListen> console;  // none: no console
  std::string consoleTokenPath;          // empty: no token
};

// Fills *settings from args, the words after serve that are not mbhost's
// own options. False with *error on bad usage: an unknown option, a
// missing or bad value, TLS options that do not go together, or a
// console beyond loopback without a token.
bool ParseServeOptions(const std::vector<std::string>& args,
                       ServeSettings* settings, std::string* error);

// What `serve --help` prints.
std::string ServeUsage();

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_SERVE_OPTIONS_H_
