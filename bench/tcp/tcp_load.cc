// Load on the Modbus TCP front end, beside libmodbus's own server on a flat
// mapping under the same load: N clients on loopback, each a bounded loop
// of requests. Prints requests per second and latency percentiles for both
// servers and their ratio, the front end's overhead.
//
// Usage: tcp_load [--clients N] [--requests M] [--registers K]
//                 [--module PATH]

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/module_gateway.h"

namespace modbus_server::tcp {
namespace {

using Clock = std::chrono::steady_clock;

struct LoadOptions {
  int clients = 8;
  int requests = 2000;  // per client and workload
  int registers = 10;   // per request
  std::string modulePath = MODBUS_SERVER_MODULE_PATH;
};

enum class Workload { kRead, kWriteThenRead };

struct LoadResult {
  double requestsPerSecond = 0;
  std::vector<double> latencyMicros;  // sorted
  int failures = 0;
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t index =
      std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[index];
}

// One client's bounded loop; unit = the client's number + 1.
void RunClient(uint16_t port, int unit, Workload workload,
               const LoadOptions& options, std::vector<double>* latencies,
               std::atomic<int>* failures) {
  modbus_t* context = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(context, unit);
  if (modbus_connect(context) != 0) {
    *failures += options.requests;
    modbus_free(context);
    return;
  }
  std::vector<uint16_t> words(options.registers);
  for (int i = 0; i < options.requests; ++i) {
    const auto start = Clock::now();
    int rc = 0;
    if (workload == Workload::kWriteThenRead && i % 2 == 0) {
      std::fill(words.begin(), words.end(), static_cast<uint16_t>(i));
      rc = modbus_write_registers(context, 0, options.registers, words.data());
    } else {
      rc = modbus_read_registers(context, 0, options.registers, words.data());
    }
    const auto end = Clock::now();
    if (rc != options.registers) ++*failures;
    latencies->push_back(
        std::chrono::duration<double, std::micro>(end - start).count());
  }
  modbus_close(context);
  modbus_free(context);
}

LoadResult RunLoad(uint16_t port, Workload workload,
                   const LoadOptions& options) {
  std::vector<std::vector<double>> latencies(options.clients);
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int c = 0; c < options.clients; ++c) {
    latencies[c].reserve(options.requests);
    clients.emplace_back(RunClient, port, c + 1, workload, std::cref(options),
                         &latencies[c], &failures);
  }
  for (std::thread& client : clients) client.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  LoadResult result;
  for (const auto& one : latencies) {
    result.latencyMicros.insert(result.latencyMicros.end(), one.begin(),
                                one.end());
  }
  std::sort(result.latencyMicros.begin(), result.latencyMicros.end());
  result.requestsPerSecond = result.latencyMicros.size() / seconds;
  result.failures = failures.load();
  return result;
}

// libmodbus's own server on a flat mapping: one select loop over all
// clients, as in libmodbus's examples.
class FlatMappingServer {
 public:
  FlatMappingServer() : mapping_(modbus_mapping_new(0, 0, 65536, 0)) {
    context_ = modbus_new_tcp("127.0.0.1", 0);
    listenSocket_ = modbus_tcp_listen(context_, 128);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    if (pipe(wake_) != 0) std::abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FlatMappingServer() {
    const char byte = 1;
    if (write(wake_[1], &byte, 1) != 1) std::abort();
    thread_.join();
    close(listenSocket_);
    close(wake_[0]);
    close(wake_[1]);
    modbus_mapping_free(mapping_);
    modbus_free(context_);
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listenSocket_, &readable);
      FD_SET(wake_[0], &readable);
      int highest = std::max(listenSocket_, wake_[0]);
      for (int fd : clients) {
        FD_SET(fd, &readable);
        highest = std::max(highest, fd);
      }
      if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) break;
      if (FD_ISSET(wake_[0], &readable)) break;
      if (FD_ISSET(listenSocket_, &readable)) {
        const int fd = accept(listenSocket_, nullptr, nullptr);
        if (fd >= 0) clients.push_back(fd);
      }
      for (auto it = clients.begin(); it != clients.end();) {
        if (FD_ISSET(*it, &readable) && !ServeOne(*it, query)) {
          close(*it);
          it = clients.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (int fd : clients) close(fd);
  }
  bool ServeOne(int fd, uint8_t* query) {
    modbus_set_socket(context_, fd);
    const int length = modbus_receive(context_, query);
    if (length < 0) return false;
    return length == 0 || modbus_reply(context_, query, length, mapping_) >= 0;
  }

  modbus_mapping_t* mapping_;
  modbus_t* context_;
  int listenSocket_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// The front end over the module, with every client's unit written once so
// that reads find words.
class FrontEnd {
 public:
  explicit FrontEnd(const LoadOptions& options) {
    std::string error;
    module_ = LoadedModule::Load(options.modulePath, &error);
    if (module_ == nullptr) {
      std::fprintf(stderr, "tcp_load: %s\n", error.c_str());
      std::exit(1);
    }
    gateway_ = std::make_unique<ModuleGateway>(module_->exports());
    gateway_->Start(1000);
    std::vector<uint16_t> words(options.registers, 7);
    for (int unit = 1; unit <= options.clients; ++unit) {
      gateway_->Write(static_cast<uint8_t>(unit), 3, 0,
                      static_cast<uint16_t>(words.size()), words.data());
    }
    ServerOptions serverOptions;
    serverOptions.port = 0;
    server_ = std::make_unique<ModbusTcpServer>(*gateway_, serverOptions, log_);
    if (!server_->Listen(&error)) {
      std::fprintf(stderr, "tcp_load: %s\n", error.c_str());
      std::exit(1);
    }
    runner_ = std::thread([this] { server_->Run(); });
  }
  ~FrontEnd() {
    server_->Stop();
    runner_.join();
  }
  uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<LoadedModule> module_;
  std::unique_ptr<ModuleGateway> gateway_;
  ServeLog log_{nullptr};
  std::unique_ptr<ModbusTcpServer> server_;
  std::thread runner_;
};

void PrintRow(const char* server, const LoadResult& r) {
  std::printf("  %-22s %10.0f %8.1f %8.1f %8.1f %8.1f %8d\n", server,
              r.requestsPerSecond, Percentile(r.latencyMicros, 0.50),
              Percentile(r.latencyMicros, 0.90),
              Percentile(r.latencyMicros, 0.99), r.latencyMicros.back(),
              r.failures);
}

bool ParseOptions(int argc, char** argv, LoadOptions* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--module") {
      options->modulePath = value;
      continue;
    }
    const int number = std::atoi(value);
    if (option == "--clients" && number >= 1 && number <= 200) {
      options->clients = number;
    } else if (option == "--requests" && number >= 1 && number <= 1000000) {
      options->requests = number;
    } else if (option == "--registers" && number >= 1 &&
               number <= MODBUS_MAX_WRITE_REGISTERS) {
      options->registers = number;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

int Main(int argc, char** argv) {
  LoadOptions options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tcp_load [--clients 1-200] [--requests N] "
                 "[--registers 1-123] [--module PATH]\n");
    return 2;
  }
  FrontEnd front(options);
  FlatMappingServer flat;
  std::printf("%d clients x %d requests of %d registers, loopback\n",
              options.clients, options.requests, options.registers);
  int failures = 0;
  for (Workload workload : {Workload::kRead, Workload::kWriteThenRead}) {
    std::printf("%s\n", workload == Workload::kRead
                            ? "read holding registers"
                            : "write and read holding registers, alternating");
    std::printf("  %-22s %10s %8s %8s %8s %8s %8s\n", "server", "req/s",
                "p50 us", "p90 us", "p99 us", "max us", "failed");
    const LoadResult mine = RunLoad(front.port(), workload, options);
    const LoadResult theirs = RunLoad(flat.port(), workload, options);
    PrintRow("mbhost serve", mine);
    PrintRow("libmodbus flat mapping", theirs);
    std::printf("  mbhost / libmodbus: throughput %.2f, p50 latency %.2f\n",
                mine.requestsPerSecond / theirs.requestsPerSecond,
                Percentile(mine.latencyMicros, 0.5) /
                    Percentile(theirs.latencyMicros, 0.5));
    failures += mine.failures + theirs.failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace modbus_server::tcp

int main(int argc, char** argv) { return modbus_server::tcp::Main(argc, argv); }
