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

namespace modbus_server::mbhost {
namespace {

using scenario::ReplayScenarioFile;

constexpr const char kUsage[] =
    "usage: mbhost [--module PATH] serve [--bind ADDRESS] [--port N]\n"
    "                    [--update-time-ms N] [--preload FILE]\n"
    "                    [--idle-timeout-s N] [--max-connections N] "
    "[--quiet]\n"
    "Serves the module's memory over Modbus TCP until Ctrl-C or SIGTERM\n"
    "(on Windows: Ctrl-C, Ctrl-Break or closing the console), then exits\n"
    "with status 0.\n"
    "  --bind ADDRESS       IPv4 or IPv6 address to listen on, or localhost\n"
    "                       (127.0.0.1, the default); :: is every IPv6\n"
    "                       address, 0.0.0.0 every IPv4 one\n"
    "  --port N             TCP port, 0 for any free one (default 1502)\n"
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
    "  --quiet              no log line per connection or refused request\n"
    "A connection that sends no whole request within 2 s of its first byte\n"
    "is dropped, and so is one that leaves its replies unread for 5 s; TCP\n"
    "keepalive drops a peer that vanished (probes after 10 s, every 5 s,\n"
    "3 of them).\n";

// The most connections --max-connections allows: one thread each.
constexpr int kMostConnections = 4096;

struct ServeOptions {
  std::string preloadPath;
  tcp::ServerOptions server;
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
         option == "--idle-timeout-s" || option == "--max-connections";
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
    options->server.port = *number;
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
    } else if (!SetNumber(option, value, options, error)) {
      return false;
    }
  }
  return true;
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

// One warning when clients from beyond this machine may write: serve
// listens on an address other than loopback with neither --allow nor
// --read-only.
void WarnIfOpen(const tcp::ServerOptions& options) {
  if (options.bindAddress.IsLoopback() || !options.allowed.empty() ||
      options.rules.readOnly) {
    return;
  }
  std::cerr << "mbhost serve: warning: listening on "
            << port::AddressText(options.bindAddress)
            << ", not loopback, with neither --allow nor --read-only: any "
               "peer that can reach this address may write every coil and "
               "register of every unit\n";
}

int Serve(const GlobalOptions& global, const ServeOptions& options,
          StopRequest& stop) {
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(global, &path);
  if (module == nullptr) return kExitError;
  tcp::ModuleGateway gateway(module->exports());
  gateway.Start(options.updateTimeWord);
  tcp::ServerOptions serverOptions = options.server;
  serverOptions.rules.identity = IdentityOf(gateway, *module);
  std::string error;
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
            << server.ListeningOn() << std::endl;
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
