/*
 * Runs Modbus TCP servers on background threads of the test process and talks to them over
 * loopback, either through libmodbus or with hand-built frames on a plain socket. The first use of
 * the shared server loads the module, starts the gateway and listens; an extra server reuses that
 * gateway, so creating one starts the shared server too. Clients given port 0 look up the shared
 * server's port, which also starts it if need be. Clients record a failed connection in a flag
 * rather than failing the test, so tests must check connected().
 */
#include "tcp_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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
  // The gateway reads the time through this lambda at each call, so AdvanceClock takes effect
  // without telling the gateway.
  gateway_ = std::make_unique<ModuleGateway>(module_->exports(),
                                             [this] { return now_.load(); });
  gateway_->Start(kUpdateTime);
  ServerOptions options;
  options.port = 0;
  server_ = std::make_unique<ModbusTcpServer>(*gateway_, options, log_);
  if (!server_->Listen(&error)) {
    ADD_FAILURE() << error;
    std::abort();
  }
  // The thread starts only after Listen has succeeded, so a client may connect at once: the kernel
  // queues it until Run accepts.
  runner_ = std::thread([this] { server_->Run(); });
}

SharedServer::~SharedServer() {
  // Stop must come before join, which waits for Run to return; destroying a thread still joinable
  // would end the process.
  server_->Stop();
  runner_.join();
}

ExtraServer::ExtraServer(ServerOptions options)
    : server_(
          SharedServer::Get().gateway(),
          [&options] {
            // Replaces any port the caller chose, before server_ is built from the options.
            options.port = 0;
            return options;
          }(),
          log_) {
  std::string error;
  if (!server_.Listen(&error)) {
    ADD_FAILURE() << error;
    std::abort();
  }
  runner_ = std::thread([this] { server_.Run(); });
}

ExtraServer::~ExtraServer() {
  server_.Stop();
  runner_.join();
}

Client::Client(int unit, uint16_t port)
    : context_(modbus_new_tcp("127.0.0.1",
                              port != 0 ? port : SharedServer::Get().port())) {
  modbus_set_slave(context_, unit);
  modbus_set_response_timeout(context_, 5, 0);
  connected_ = modbus_connect(context_) == 0;
}

Client::~Client() {
  modbus_close(context_);
  modbus_free(context_);
}

Bytes Frame(uint8_t unit, const Bytes& pdu, int lengthField,
            uint16_t protocol) {
  // The length field counts the unit byte as well as the PDU: a PDU of 5 bytes gives 6. A
  // lengthField of 0 or more is written as given, even if false.
  const int length = lengthField >= 0 ? lengthField : int(pdu.size()) + 1;
  Bytes frame(7 + pdu.size());
  const uint8_t header[7] = {0,
                             1,
                             uint8_t(protocol >> 8),
                             uint8_t(protocol),
                             uint8_t(length >> 8),
                             uint8_t(length),
                             unit};
  std::copy(header, header + 7, frame.begin());
  std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
  return frame;
}

RawConnection::RawConnection(uint16_t port)
    : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port != 0 ? port : SharedServer::Get().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address),
                       sizeof address) == 0;
}

RawConnection::~RawConnection() { close(socket_); }

bool RawConnection::Send(const Bytes& bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
  // that would kill the test process.
  return send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         ssize_t(bytes.size());
}

std::optional<Bytes> RawConnection::Receive() {
  uint8_t header[7];
  if (!ReceiveExactly(header, 7)) return std::nullopt;
  // The unit byte counted by the length is already in the header, so a length of 6 leaves 5 bytes
  // to read. A length of 0 gives -1 and is refused before it can size the vector.
  const int rest = (header[4] << 8 | header[5]) - 1;
  if (rest < 0) return std::nullopt;
  Bytes reply(7 + rest);
  std::copy(header, header + 7, reply.begin());
  if (!ReceiveExactly(reply.data() + 7, rest)) return std::nullopt;
  return reply;
}

bool RawConnection::ReceiveExactly(uint8_t* out, int count) {
  for (int got = 0; got < count;) {
    // TCP may deliver a frame in pieces, so the loop asks for what is still lacking. End of stream
    // (0), an error and the receive timeout (-1) all return false.
    const ssize_t n = recv(socket_, out + got, count - got, 0);
    if (n <= 0) return false;
    got += int(n);
  }
  return true;
}

}  // namespace modbus_server::tcp::testing
