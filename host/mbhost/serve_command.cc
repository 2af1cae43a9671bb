// `mbhost serve`: loads the module, starts it, optionally replays a
// scenario into it, and serves its memory over Modbus TCP, plain or inside
// TLS, until it is asked to stop: Ctrl-C or SIGTERM, on Windows Ctrl-C,
// Ctrl-Break or the console closing.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "host/console/console_api.h"
#include "host/console/console_server.h"
#include "host/mbhost/commands.h"
#include "host/mbhost/serve_listeners.h"
#include "host/mbhost/serve_options.h"
#include "host/mbhost/serve_setup.h"
#include "host/port/port.h"
#include "host/port/stop_signals.h"
#include "host/scenario/scenario_files.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/traffic_record.h"
#include "host/tcp/written_parts.h"

namespace modbus_server::mbhost {
namespace {

using scenario::ReplayScenarioFile;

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

// Notes what a preload request did to the module's memory, as the gateway
// notes what clients do: the console lists it and shows it.
void NotePreloaded(tcp::WrittenParts& written,
                   const KALVORA_RequestRecord& request) {
  const std::optional<tcp::Table> table =
      tcp::TableOfFunction(request.functionCode);
  if (!table) return;
  if (request.command == KALVORA_CommandWrite && request.count > 0) {
    written.OnWrite(request.unit, *table, request.address, request.count);
  } else if (request.command == KALVORA_CommandErase) {
    written.OnErase(request.unit, *table);
  }
}

// Where a stop request from the signal watcher goes. While the listeners
// run, it stops them. Before that (the module loading, the preload, which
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
  // Sends later requests to listeners; nullptr before they go. The
  // console, when there is one, stops once they have.
  void Attach(ServeListeners* server) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = server;
  }

 private:
  std::mutex mutex_;
  ServeListeners* server_ = nullptr;
};

int Serve(const GlobalOptions& global, const ServeSettings& settings,
          StopRequest& stop) {
  // As many descriptors as the system allows, for the connections.
  const std::optional<uint64_t> descriptors = port::RaiseDescriptorLimit();
  tcp::ServerOptions serverOptions;
  std::string error;
  // The TLS files first, so that a mistake there shows before any waiting.
  if (!PrepareServer(settings, &serverOptions, &error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  std::string path;
  const std::unique_ptr<LoadedModule> module = LoadModule(global, &path);
  if (module == nullptr) return kExitError;
  tcp::WrittenParts written;
  tcp::TrafficRecord traffic;
  serverOptions.rules.traffic = &traffic;
  tcp::ModuleGateway gateway(module->exports(), tcp::MonotonicMilliseconds,
                             &written);
  gateway.Start(settings.updateTimeWord);
  std::string token;
  if (!settings.consoleTokenPath.empty() &&
      !ReadConsoleToken(settings.consoleTokenPath, &token, &error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  serverOptions.rules.identity = IdentityOf(gateway, *module);
  if (!settings.preloadPath.empty() &&
      !ReplayScenarioFile(module->exports(), settings.preloadPath, &error,
                          [&written](const KALVORA_RequestRecord& request) {
                            NotePreloaded(written, request);
                          })) {
    std::cerr << "mbhost serve: --preload " << settings.preloadPath << ": "
              << error << "\n";
    return kExitError;
  }
  tcp::ServeLog log(settings.quiet ? nullptr : &std::cerr);
  ServeListeners listeners(gateway, settings, serverOptions, log);
  if (!listeners.Listen(&error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  const std::vector<tcp::ListenerInfo> listening = listeners.Infos();
  std::vector<std::string> modbus;
  for (const tcp::ListenerInfo& info : listening) modbus.push_back(info.where);
  console::ConsoleApi api(gateway, written, traffic,
                          {.readOnly = serverOptions.rules.readOnly,
                           .version = module->library().Version(),
                           .modbus = modbus,
                           .listeners = listening,
                           .token = token,
                           .ownOrigins = {},
                           .files = console::ConsoleFiles()});
  console::ConsoleServer consoleServer(api, written);
  if (settings.console &&
      !consoleServer.Listen(port::AddressText(settings.console->address),
                            settings.console->port, &error)) {
    std::cerr << "mbhost serve: " << error << "\n";
    return kExitError;
  }
  stop.Attach(&listeners);
  for (const std::string& line : listeners.StartUpLines(path)) {
    std::cerr << "mbhost serve: " << line << std::endl;
  }
  if (settings.console) {
    consoleServer.Start();
    std::cerr << "mbhost serve: console on " << consoleServer.Url()
              << std::endl;
  }
  ReportDescriptors(serverOptions, descriptors);
  if (settings.ServesTcp()) WarnIfOpen(serverOptions);
  if (settings.rtuOverTcp) {
    WarnIfOpen(RtuOverTcpOptions(serverOptions, *settings.rtuOverTcp));
  }
  listeners.Run();
  stop.Attach(nullptr);
  consoleServer.Stop();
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
      std::cout << ServeUsage();
      return kExitOk;
    }
  }
  ServeSettings settings;
  std::string error;
  if (!ParseServeOptions(args, &settings, &error)) {
    std::cerr << "mbhost serve: " << error << " (see --help)\n";
    return kExitError;
  }
  if (settings.updateTimeWord == 0) {
    std::cerr << "mbhost serve: warning: with --update-time-ms 0 the module "
                 "answers no read\n";
  }
  return Serve(options, settings, stop);
}

}  // namespace modbus_server::mbhost
