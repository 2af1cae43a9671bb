#include "host/mbhost/serve_setup.h"

#include <fstream>
#include <iostream>

#include "host/port/tcp_socket.h"
#include "host/tcp/tls_context.h"

namespace modbus_server::mbhost {
namespace {

// The port that serve listens on without --port.
constexpr uint16_t kModbusPort = 1502;
constexpr uint16_t kModbusSecurityPort = 802;

// The descriptors that serve may hold besides its connections': the
// listening socket, the waker, the standard streams, the module's and
// OpenSSL's files.
constexpr uint64_t kReservedDescriptors = 32;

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

void ReportDescriptors(const tcp::ServerOptions& server,
                       std::optional<uint64_t> limit) {
  if (!limit) {
    std::cerr << "mbhost serve: descriptors: no limit\n";
    return;
  }
  std::cerr << "mbhost serve: descriptors: up to " << *limit << "\n";
  const auto connections = static_cast<uint64_t>(server.maxConnections);
  if (connections + kReservedDescriptors <= *limit) return;
  const uint64_t room =
      *limit > kReservedDescriptors ? *limit - kReservedDescriptors : 0;
  std::cerr << "mbhost serve: warning: --max-connections "
            << server.maxConnections << " needs "
            << connections + kReservedDescriptors
            << " descriptors, and this process may have only " << *limit
            << " open: about " << room
            << " connections fit; raise the hard limit (ulimit -Hn, "
               "LimitNOFILE= of systemd) for more\n";
}

bool ReadConsoleToken(const std::string& path, std::string* token,
                      std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) {
    *error = "--console-token " + path + ": cannot be read";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    *error = "--console-token " + path + ": the first line is empty";
    return false;
  }
  *token = std::move(line);
  return true;
}

}  // namespace modbus_server::mbhost
