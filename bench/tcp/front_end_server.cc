/*
 * Serves a loaded module over Modbus TCP on the calling thread; a failed load or listen prints the
 * error and returns without calling listening.
 */
#include "bench/tcp/front_end_server.h"

#include <cstdio>
#include <memory>

#include "host/loader/module_loader.h"
#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/module_gateway.h"

namespace modbus_server::bench {

void ServeFrontEnd(const std::string& modulePath, int maxConnections,
                   const std::function<void(uint16_t)>& listening) {
  std::string error;
  // Declared before the gateway and server, so it is destroyed after them.
  const std::unique_ptr<LoadedModule> module =
      LoadedModule::Load(modulePath, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "tcp_load: %s\n", error.c_str());
    return;
  }
  tcp::ModuleGateway gateway(module->exports());
  gateway.Start(1000);
  tcp::ServerOptions options;
  // The system picks a free port, reported through listening.
  options.port = 0;
  options.maxConnections = maxConnections;
  tcp::ServeLog log(nullptr);
  tcp::ModbusTcpServer server(gateway, options, log);
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "tcp_load: %s\n", error.c_str());
    return;
  }
  // Runs before Run, so a callback that blocks delays it.
  listening(server.port());
  server.Run();
}

}  // namespace modbus_server::bench
