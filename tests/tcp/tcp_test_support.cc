/*
 * Gives the TCP tests one server in their own process, started on first use and kept until exit,
 * and libmodbus clients that connect to it over loopback. The server is built in a fixed order:
 * module, gateway, listening socket, then the thread that serves.
 */
#include "tcp_test_support.h"

#include <gtest/gtest.h>

namespace modbus_server::tcp::testing {

SharedServer& SharedServer::Get() {
  static SharedServer server;
  return server;
}

SharedServer::SharedServer() {
  std::string error;
  module_ = LoadedModule::Load(MODBUS_SERVER_MODULE_PATH, &error);
  if (module_ == nullptr) {
    ADD_FAILURE() << error;
    std::abort();
  }
  gateway_ = std::make_unique<ModuleGateway>(module_->exports(),
                                             [this] { return now_.load(); });
  gateway_->Start(kUpdateTime);
  ServerOptions options;
  // Port 0 lets the system pick a free port; Client asks for the one chosen.
  options.port = 0;
  server_ = std::make_unique<ModbusTcpServer>(*gateway_, options, log_);
  if (!server_->Listen(&error)) {
    ADD_FAILURE() << error;
    std::abort();
  }
  runner_ = std::thread([this] { server_->Run(); });
}

SharedServer::~SharedServer() {
  // Stop comes first, since join waits until Run returns.
  server_->Stop();
  runner_.join();
}

Client::Client(int unit)
    : context_(modbus_new_tcp("127.0.0.1", SharedServer::Get().port())) {
  modbus_set_slave(context_, unit);
  modbus_set_response_timeout(context_, 5, 0);
  connected_ = modbus_connect(context_) == 0;
}

Client::~Client() {
  modbus_close(context_);
  modbus_free(context_);
}

}  // namespace modbus_server::tcp::testing
