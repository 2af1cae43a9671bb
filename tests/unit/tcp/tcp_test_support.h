// Shared pieces of the front end's tests: one server over the real module,
// running in this process on a free loopback port, and a libmodbus client.

#ifndef MODBUS_SERVER_TESTS_UNIT_TCP_TCP_TEST_SUPPORT_H_
#define MODBUS_SERVER_TESTS_UNIT_TCP_TCP_TEST_SUPPORT_H_

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/loader/module_loader.h"
#include "host/tcp/modbus_tcp_server.h"
#include "host/tcp/module_gateway.h"

namespace modbus_server::tcp::testing {

// The update-time word of the shared server, in its clock's milliseconds.
inline constexpr uint16_t kUpdateTime = 1000;

// The module is one per process, so every test shares one server. Its
// clock stands still unless a test moves it. Tests keep to units of their
// own so that they do not see each other's words.
class SharedServer {
 public:
  static SharedServer& Get();

  uint16_t port() const { return server_->port(); }
  ModuleGateway& gateway() { return *gateway_; }
  void AdvanceClock(uint32_t milliseconds) { now_ += milliseconds; }

  ~SharedServer();

 private:
  SharedServer();

  std::unique_ptr<LoadedModule> module_;
  std::atomic<uint32_t> now_{1};
  std::unique_ptr<ModuleGateway> gateway_;
  ServeLog log_{nullptr};
  std::unique_ptr<ModbusTcpServer> server_;
  std::thread runner_;
};

// A second server over the shared server's module, with options of its
// own (port 0, a free one), running until it goes out of scope.
class ExtraServer {
 public:
  explicit ExtraServer(ServerOptions options);
  ~ExtraServer();
  ExtraServer(const ExtraServer&) = delete;
  ExtraServer& operator=(const ExtraServer&) = delete;

  uint16_t port() const { return server_.port(); }

 private:
  ServeLog log_{nullptr};
  ModbusTcpServer server_;
  std::thread runner_;
};

// A libmodbus client connected to the shared server, talking to one unit.
class Client {
 public:
  // To the shared server, or to the server on port.
  explicit Client(int unit, uint16_t port = 0);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  modbus_t* get() const { return context_; }
  bool connected() const { return connected_; }

 private:
  modbus_t* context_;
  bool connected_ = false;
};

using Bytes = std::vector<uint8_t>;

// An MBAP frame around pdu: transaction 1, the given protocol identifier,
// and the length field given, or the true one when it is negative.
Bytes Frame(uint8_t unit, const Bytes& pdu, int lengthField = -1,
            uint16_t protocol = 0);

// A plain socket to a server (the shared one unless port is given), for
// sending any bytes at all. Receives wait at most 5 s.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int socket() const { return socket_; }
  bool Send(const Bytes& bytes);
  // One reply frame; nullopt once the server has closed the connection
  // (or after 5 s of silence, which fails the test through the caller).
  std::optional<Bytes> Receive();

 private:
  bool ReceiveExactly(uint8_t* out, int count);

  int socket_;
  bool connected_ = false;
};

}  // namespace modbus_server::tcp::testing

#endif  // MODBUS_SERVER_TESTS_UNIT_TCP_TCP_TEST_SUPPORT_H_
