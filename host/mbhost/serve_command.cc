// `mbhost serve`: loads the module, starts it, optionally replays a
// scenario into it, and serves its memory over Modbus TCP until it is asked
// to stop: Ctrl-C or SIGTERM, on Windows Ctrl-C, Ctrl-Break or the console
// closing.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "host/mbhost/commands.h"
#include "host/port/stop_signals.h"
#include "host/port/tcp_socket.h"
#include "host/scenario/scenario_files.h"
#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/permissions.h"
#include "host/tcp/tls_context.h"

namespace modbus_server::mbhost {
namespace {

using scenario::ReplayScenarioFile;

constexpr const char kUsage[] =
    "usage: mbhost [--module PATH] serve [--bind ADDRESS] [--port N]\n"
    "                    [--update-time-ms N] [--preload FILE]\n"
    "                    [--idle-timeout-s N] [--max-connections N]\n"
    "                    [--allow CIDR]... [--read-only]\n"
    "                    [--tls-cert FILE --tls-key FILE\n"
    "                     [--tls-client-ca FILE [--role "
    "NAME=PERMISSIONS]...]]\n"
    "                    [--quiet]\n"
    "Serves the module's memory over Modbus TCP until Ctrl-C or SIGTERM\n"
    "(on Windows: Ctrl-C, Ctrl-Break or closing the console), then exits\n"
    "with status 0.\n"
    "  --bind ADDRESS       IPv4 or IPv6 address to listen on, or localhost\n"
    "                       (127.0.0.1, the default); :: is every IPv6\n"
    "                       address, 0.0.0.0 every IPv4 one\n"
    "  --port N             TCP port, 0 for any free one (default 1502, with\n"
    "                       TLS 802)\n"
    "  --update-time-ms N   the update-time word, 0 to 65535 (default 1000)\n"
    "  --preload FILE       replay this scenario file before serving\n"
    "  --idle-timeout-s N   close a connection that sends no request for N\n"
    "                       seconds, 0 for never (default 60)\n"
    "  --max-connections N  open connections, 1 to 4096; at the limit a new\n"
    "                       client drops the longest-idle one (default 256)\n"
    "  --allow CIDR         serve only clients from this block (10.0.0.0/8,\n"
    "                       192.168.1.7, fd00::/8, ::1); repeatable; any\n"
    "                       other client is closed at once\n"
    "  --read-only          refuse every write (FC 5, 6, 15, 16, 22, 23)\n"
    "                       with exception 0x01; reads work as before\n"
    "  --tls-cert FILE      serve Modbus/TCP Security: Modbus TCP inside TLS\n"
    "                       1.2 or 1.3, no plaintext; FILE is the server's\n"
    "                       certificate (PEM), then its chain\n"
    "  --tls-key FILE       the certificate's private key (PEM, unencrypted)\n"
    "  --tls-client-ca FILE every client must present a certificate that\n"
    "                       chains to a CA certificate in FILE (PEM), or its\n"
    "                       handshake fails; without it clients are not\n"
    "                       authenticated\n"
    "  --role NAME=PERMISSIONS\n"
    "                       what a client whose certificate names role NAME\n"
    "                       may do: read, write or read,write; repeatable.\n"
    "                       With any --role, a client may use only the\n"
    "                       functions its role grants, and one without a\n"
    "                       listed role none; others get exception 0x01\n"
    "  --quiet              no log line per connection or refused request\n"
    "A connection that sends no whole request within 2 s of its first byte,\n"
    "or does not finish its TLS handshake within 2 s, is dropped, and so is "
    "one that leaves its replies unread for 5 s; TCP\n"
    "keepalive drops a peer that vanished (probes after 10 s, every 5 s,\n"
    "3 of them).\n";

// The most connections --max-connections allows: one thread each.
constexpr int kMostConnections = 4096;

// The port that serve listens on without --port.
constexpr uint16_t kModbusPort = 1502;
constexpr uint16_t kModbusSecurityPort = 802;

struct ServeOptions {
  std::string preloadPath;
  tcp::ServerOptions server;
  std::optional<uint16_t> port;
  tcp::TlsFiles tls;
  uint16_t updateTimeWord = 1000;
  bool quiet = false;
};

std::optional<uint16_t> ParseWord(const std::string& text) {
  uint16_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool TakesValue(const std::string& option) {
  return option == "--bind" || option == "--allow" || option == "--port" ||
         option == "--update-time-ms" || option == "--preload" ||
         option == "--idle-timeout-s" || option == "--max-connections" ||
         option == "--tls-cert" || option == "--tls-key" ||
         option == "--tls-client-ca" || option == "--role";
}

// Stores the number value of option into *options; false with *error when
// it is no number or out of the option's range.
bool SetNumber(const std::string& option, const std::string& value,
               ServeOptions* options, std::string* error) {
  const std::optional<uint16_t> number = ParseWord(value);
  if (option == "--max-connections") {
    if (!number || *number < 1 || *number > kMostConnections) {
      *error = option + " " + value + ": not a number from 1 to " +
               std::to_string(kMostConnections);
      return false;
    }
    options->server.maxConnections = *number;
    return true;
  }
  if (!number) {
    *error = option + " " + value + ": not a number from 0 to 65535";
    return false;
  }
  if (option == "--port") {
    options->port = *number;
  } else if (option == "--update-time-ms") {
    options->updateTimeWord = *number;
  } else {
    options->server.deadlines.idleTimeoutMs = 1000 * int{*number};
  }
  return true;
}

// The address of --bind: a numeric IPv4 or IPv6 address, or localhost,
// which is 127.0.0.1 (no name is looked up).
bool ParseBindAddress(const std::string& text, port::IpAddress* address,
                      std::string* error) {
  if (port::ParseIpAddress(text == "localhost" ? "127.0.0.1" : text, address)) {
    return true;
  }
  *error = "--bind " + text + ": not an IPv4 or IPv6 address, nor localhost";
  return false;
}

// Stores the value of a TLS option or --role into *options; false with
// *error when it is bad.
bool SetTlsOption(const std::string& option, const std::string& value,
                  ServeOptions* options, std::string* error) {
  if (option == "--role") {
    std::string name;
    tcp::Permissions permissions;
    if (!tcp::ParseRoleGrant(value, &name, &permissions, error)) {
      *error = "--role " + *error;
      return false;
    }
    if (!options->server.rules.roles.emplace(name, permissions).second) {
      *error = "--role " + value + ": role " + name + " given twice";
      return false;
    }
    return true;
  }
  std::string& file = option == "--tls-cert"  ? options->tls.certificate
                      : option == "--tls-key" ? options->tls.key
                                              : options->tls.clientCa;
  if (value.empty()) {
    *error = option + " needs a file name";
    return false;
  }
  file = value;
  return true;
}

// The TLS options go together: a certificate and its key, a client CA only
// with them, and roles only for authenticated clients.
bool CheckTlsOptions(const ServeOptions& options, std::string* error) {
  const tcp::TlsFiles& tls = options.tls;
  if (tls.certificate.empty() != tls.key.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return false;
  }
  if (!tls.clientCa.empty() && tls.certificate.empty()) {
    *error = "--tls-client-ca needs --tls-cert and --tls-key";
    return false;
  }
  if (!options.server.rules.roles.empty() && tls.clientCa.empty()) {
    *error =
        "--role needs --tls-client-ca: a role counts only in a certificate "
        "that the server has verified";
    return false;
  }
  return true;
}

// Fills *options from args; false with *error on bad usage.
bool ParseOptions(const std::vector<std::string>& args, ServeOptions* options,
                  std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (option == "--read-only") {
      options->server.rules.readOnly = true;
      continue;
    }
    if (!TakesValue(option)) {
      *error = "unknown option " + option;
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = option + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (option == "--bind") {
      if (!ParseBindAddress(value, &options->server.bindAddress, error)) {
        return false;
      }
    } else if (option == "--allow") {
      tcp::AddressRange range;
      if (!tcp::ParseAddressRange(value, &range, error)) {
        *error = "--allow " + *error;
        return false;
      }
      options->server.allowed.push_back(range);
    } else if (option == "--preload") {
      options->preloadPath = value;
    } else if (option.starts_with("--tls-") || option == "--role") {
      if (!SetTlsOption(option, value, options, error)) return false;
    } else if (!SetNumber(option, value, options, error)) {
      return false;
    }
  }
  return CheckTlsOptions(*options, error);
}

// What FC 17 and 43/14 tell of the device: the device name of the
// attribute record and the version that the module states.
tcp::DeviceIdentity IdentityOf(tcp::ModuleGateway& gateway,
                               const LoadedModule& module) {
  const std::string name = gateway.DeviceName();
  return {.serverId = name,
          .vendorName = "MODBUS_SERVER",
          .productCode = name,
          .revision = module.library().Version()};
}

// Where a stop request from the signal watcher goes. While a server runs,
// it stops the server. Before that (the module loading, the preload, which
// may wait for its input for ever) there is nothing to wind down: the
// module keeps nothing beyond the process, so the process ends at once.
class StopRequest {
 public:
  void Request() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_ != nullptr) {
      server_->Stop();
      return;
    }
    std::fputs("mbhost serve: stopped\n", stderr);
    std::_Exit(kExitOk);
  }
  // Sends later requests to server; nullptr before the server goes.
  void Attach(tcp::ModbusTcpServer* server) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = server;
  }

 private:
  std::mutex mutex_;
  tcp::ModbusTcpServer* server_ = nullptr;
};

// One warning when clients are not authenticated over TLS, and one when
// clients from beyond this machine may write: plain Modbus TCP on an
// address other than loopback with neither --allow nor --read-only.
void WarnIfOpen(const tcp::ServerOptions& options) {
  if (options.tls != nullptr && !options.tls->AuthenticatesClients()) {
    std::cerr << "mbhost serve: warning: no --tls-client-ca: clients are not "
                 "authenticated; TLS protects the connection, but any peer "
                 "that can reach the server may "
              << (options.rules.readOnly ? "read" : "read and write")
              << " every unit\n";
    return;
  }
  if (options.tls != nullptr || options.bindAddress.IsLoopback() ||
      !options.allowed.empty() || options.rules.readOnly) {
    return;
  }
  std::cerr << "mbhost serve: warning: listening on "
            << port::AddressText(options.bindAddress)
            << ", not loopback, with neither --allow nor --read-only: any "
               "peer that can reach this address may write every coil and "
               "register of every unit\n";
}

// Completes options.server: the port, and the TLS context loaded from the
// TLS files. False with *error when they cannot be loaded.
bool PrepareServer(const ServeOptions& options, tcp::ServerOptions* server,
                   std::string* error) {
  *server = options.server;
  const bool tls = !options.tls.certificate.empty();
  server->port = options.port.value_or(tls ? kModbusSecurityPort : kModbusPort);
  if (tls) {
    server->tls = tcp::TlsContext::Load(options.tls, error);
    if (server->tls == nullptr) return false;
  }
  return true;
}

int Serve(const GlobalOptions& global, const ServeOptions& options,
          StopRequest& stop) {
  tcp::ServerOptions serverOptions;
  std::string error;
  // The TLS files first, so that a mistake there shows before any waiting.
  if (!PrepareServer(options, &serverOptions, &error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(global, &path);
  if (module == nullptr) return kExitError;
  tcp::ModuleGateway gateway(module->exports());
  gateway.Start(options.updateTimeWord);
  serverOptions.rules.identity = IdentityOf(gateway, *module);
  if (!options.preloadPath.empty() &&
      !ReplayScenarioFile(module->exports(), options.preloadPath, &error)) {
    std::cerr << "mbhost serve: --preload " << options.preloadPath << ": "
              << error << "\n";
    return kExitError;
  }
  tcp::ServeLog log(options.quiet ? nullptr : &std::cerr);
  tcp::ModbusTcpServer server(gateway, serverOptions, log);
  if (!server.Listen(&error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  stop.Attach(&server);
  std::cerr << "mbhost serve: " << path << " listening on "
            << server.ListeningOn()
            << (serverOptions.tls != nullptr ? " with TLS" : "") << std::endl;
  WarnIfOpen(serverOptions);
  server.Run();
  stop.Attach(nullptr);
  std::cerr << "mbhost serve: stopped" << std::endl;
  return kExitOk;
}

}  // namespace

int ServeCommand(const GlobalOptions& options,
                 const std::vector<std::string>& args) {
  // First, so that a stop request at any moment from here on ends serve
  // cleanly, with exit status 0, instead of killing the process.
  StopRequest stop;
  port::StopSignals signals;
  if (!signals.OnSignal([&stop] { stop.Request(); })) {
    std::cerr << "mbhost serve: cannot start the signal watcher\n";
    return kExitError;
  }
  for (const std::string& arg : args) {
    if (arg == "--help") {
      std::cout << kUsage;
      if (*port::ClientOptionsNote() != '\0') {
        std::cout << "On this system: " << port::ClientOptionsNote() << ".\n";
      }
      return kExitOk;
    }
  }
  ServeOptions serveOptions;
  std::string error;
  if (!ParseOptions(args, &serveOptions, &error)) {
    std::cerr << "mbhost serve: " << error << " (see --help)\n";
    return kExitError;
  }
  if (serveOptions.updateTimeWord == 0) {
    std::cerr << "mbhost serve: warning: with --update-time-ms 0 the module "
                 "answers no read\n";
  }
  return Serve(options, serveOptions, stop);
}

}  // namespace modbus_server::mbhost
