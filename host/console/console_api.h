// The console's HTTP API as a function from a request to its response, with
// no sockets: the routes, their JSON, the token and the checks of every
// input. The server (console_server.h) carries requests to it and its
// responses back, and serves the event stream that it admits.
//
// A request is served whole or refused whole: every field is checked
// before the module is called, and a write is one call into the gateway.

#ifndef MODBUS_SERVER_HOST_CONSOLE_CONSOLE_API_H_
#define MODBUS_SERVER_HOST_CONSOLE_CONSOLE_API_H_

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/console/console_files.h"
#include "host/tcp/listener_counters.h"
#include "host/tcp/module_gateway.h"
#include "host/tcp/traffic_record.h"
#include "host/tcp/written_parts.h"

namespace modbus_server::console {

// The most bytes of a request body; a larger one gets 413.
inline constexpr size_t kMostBodyBytes = 1 << 20;
// The name of the cookie that POST /api/login sets.
inline constexpr std::string_view kTokenCookie = "mbhost_console";

struct ApiRequest {
  std::string method;                          // "GET"
  std::string target;                          // "/api/memory?unit=1&..."
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ApiResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The request opened the event stream: the server keeps the connection
  // and sends the events; body is empty.
  bool eventStream = false;
};

struct ApiSetup {
  bool readOnly = false;
  std::string version;              // the module's stated version
  std::vector<std::string> modbus;  // where the Modbus server listens
  // Every listener, with its counters, which must outlive the api.
  std::vector<tcp::ListenerInfo> listeners;
  std::string token;                // empty: none needed
  // The origins of the console itself ("http://127.0.0.1:8080"): a POST or
  // DELETE from any other is refused, and so is any request that names a
  // host other than theirs.
  std::vector<std::string> ownOrigins;
  std::span<const EmbeddedFile> files;
};

// Whether a and b are equal, in a time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

class ConsoleApi {
 public:
  // gateway, written, traffic and the files of setup must outlive the api.
  ConsoleApi(tcp::ModuleGateway& gateway, tcp::WrittenParts& written,
             tcp::TrafficRecord& traffic, ApiSetup setup);

  // The response to request. Never throws.
  ApiResponse Handle(const ApiRequest& request);

  // The own origins, once the server knows where it listens.
  void SetOwnOrigins(std::vector<std::string> origins);

  // The data of a "changed" event for range of table on unit, and of a
  // "tick" at timeMs.
  static std::string ChangedEvent(uint8_t unit, tcp::Table table,
                                  const tcp::WordRange& range);
  static std::string TickEvent(int64_t timeMs);

 private:
  ApiResponse Route(const ApiRequest& request, std::string_view path,
                    std::string_view query);
  bool Authorized(const ApiRequest& request) const;
  // False when the request names a host other than the console's own: a
  // page on another name that resolves here (DNS rebinding). Requests
  // that name none (HTTP/1.0) pass.
  bool ForOwnHost(const ApiRequest& request) const;
  bool FromOwnOrigin(const ApiRequest& request) const;
  ApiResponse Login(const ApiRequest& request);
  ApiResponse Status() const;
  ApiResponse ReadMemory(std::string_view query);
  ApiResponse WriteMemory(const ApiRequest& request);
  ApiResponse EraseMemory(std::string_view query);
  ApiResponse Tables() const;
  ApiResponse Connections() const;
  ApiResponse Requests(std::string_view query) const;
  ApiResponse Traffic() const;
  ApiResponse Metrics() const;
  ApiResponse StaticFile(std::string_view path) const;

  tcp::ModuleGateway& gateway_;
  tcp::WrittenParts& written_;
  tcp::TrafficRecord& traffic_;
  ApiSetup setup_;
};

}  // namespace modbus_server::console

#endif  // MODBUS_SERVER_HOST_CONSOLE_CONSOLE_API_H_
