// From serve's settings to the server's options: the port, which depends on
// TLS, and the TLS context loaded from its files; the warnings about a
// server open to more clients than it may be meant for; and the start-up
// line on the descriptors for its connections.

#ifndef MODBUS_SERVER_HOST_MBHOST_SERVE_SETUP_H_
#define MODBUS_SERVER_HOST_MBHOST_SERVE_SETUP_H_

#include <cstdint>
#include <optional>
#include <string>

#include "host/mbhost/serve_options.h"
#include "host/tcp/server_options.h"

namespace modbus_server::mbhost {

// Sets *server to settings.server with the port (settings.port, or the
// default port of plain Modbus TCP or of Modbus/TCP Security) and, when
// the settings name a certificate, the TLS context loaded from the TLS
// files. False with *error when they cannot be loaded.
bool PrepareServer(const ServeSettings& settings, tcp::ServerOptions* server,
                   std::string* error);

// Warns on stderr once when TLS clients are not authenticated, or else
// once when clients from beyond this machine may write: plain Modbus TCP
// on an address other than loopback with neither --allow nor --read-only.
void WarnIfOpen(const tcp::ServerOptions& server);

// Names on stderr the descriptor limit (port::RaiseDescriptorLimit's; none
// when nullopt), and warns when server's connection limit, with the
// descriptors that serve needs besides, does not fit in it.
void ReportDescriptors(const tcp::ServerOptions& server,
                       std::optional<uint64_t> limit);

// The console's token: the first line of the file at path, without its
// line end. False with *error (which never holds the token) when the file
// cannot be read or its first line is empty.
bool ReadConsoleToken(const std::string& path, std::string* token,
                      std::string* error);

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_SERVE_SETUP_H_
