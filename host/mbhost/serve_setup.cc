#include "host/mbhost/serve_setup.h"

#include <iostream>

#include "host/port/tcp_socket.h"
#include "host/tcp/tls_context.h"

namespace modbus_server::mbhost {
namespace {

// The port that serve listens on without --port.
constexpr uint16_t kModbusPort = 1502;
constexpr uint16_t kModbusSecurityPort = 802;

}  // namespace

bool PrepareServer(const ServeSettings& settings, tcp::ServerOptions* server,
                   std::string* error) {
  *server = settings.server;
  const bool tls = !settings.tls.certificate.empty();
  server->port =
      settings.port.value_or(tls ? kModbusSecurityPort : kModbusPort);
  if (tls) {
    server->tls = tcp::TlsContext::Load(settings.tls, error);
    if (server->tls == nullptr) return false;
  }
  return true;
}

void WarnIfOpen(const tcp::ServerOptions& server) {
  if (server.tls != nullptr && !server.tls->AuthenticatesClients()) {
    std::cerr << "mbhost serve: warning: no --tls-client-ca: clients are not "
                 "authenticated; TLS protects the connection, but any peer "
                 "that can reach the server may "
              << (server.rules.readOnly ? "read" : "read and write")
              << " every unit\n";
    return;
  }
  if (server.tls != nullptr || server.bindAddress.IsLoopback() ||
      !server.allowed.empty() || server.rules.readOnly) {
    return;
  }
  std::cerr << "mbhost serve: warning: listening on "
            << port::AddressText(server.bindAddress)
            << ", not loopback, with neither --allow nor --read-only: any "
               "peer that can reach this address may write every coil and "
               "register of every unit\n";
}

}  // namespace modbus_server::mbhost
