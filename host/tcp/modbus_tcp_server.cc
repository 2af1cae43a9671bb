#include "host/tcp/modbus_tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/tcp/modbus_request.h"

namespace modbus_server::tcp {
namespace {

// A client that leaves its replies unread this long is dropped.
constexpr int kSendTimeoutSeconds = 5;
// A frame whose next bytes take longer than this to come is dropped.
constexpr uint32_t kByteTimeoutMicros = 500000;

std::string PeerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Why libmodbus gave up on a connection, from the errno it left.
std::string CloseReason(int error) {
  switch (error) {
    case ECONNRESET: return "connection closed";
    case ETIMEDOUT: return "frame left incomplete, dropped";
    case EMBBADDATA: return "frame too long, dropped";
    default: return std::string("dropped: ") + modbus_strerror(error);
  }
}

void SetSocketOptions(int socket) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval timeout{kSendTimeoutSeconds, 0};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Serves the requests of one client connection, one at a time.
class ClientSession {
 public:
  ClientSession(modbus_t* context, ModuleGateway& gateway, ServeLog& log,
                const std::string& peer)
      : context_(context), gateway_(gateway), log_(log), peer_(peer) {
    mapping_.tab_bits = bits_;
    mapping_.tab_input_bits = bits_;
    mapping_.tab_registers = registers_;
    mapping_.tab_input_registers = registers_;
  }

  // Serves one request of length bytes as modbus_receive returned it.
  // Returns false when the connection must be closed.
  bool Serve(const uint8_t* adu, int length);

 private:
  bool ServeRead(const uint8_t* adu, int length, const RequestShape& shape);
  bool ServeWrite(const uint8_t* adu, int length, const RequestShape& shape);
  bool Refuse(const uint8_t* adu, const RequestShape& shape, uint8_t exception);
  // Points the mapping's table for shape at address shape.address.
  void AimMapping(const RequestShape& shape);
  void Log(const std::string& text) {
    log_.Line("client " + peer_ + ": " + text);
  }

  modbus_t* const context_;
  ModuleGateway& gateway_;
  ServeLog& log_;
  const std::string peer_;
  uint8_t unit_ = 0;
  modbus_mapping_t mapping_{};
  uint8_t bits_[kMaxRequestItems] = {};
  uint16_t registers_[MODBUS_MAX_READ_REGISTERS] = {};
  uint16_t words_[kMaxRequestItems] = {};
};

bool ClientSession::Serve(const uint8_t* adu, int length) {
  const int header = modbus_get_header_length(context_);
  if (length <= header) return false;
  const uint16_t protocol = NetworkWordAt(adu + 2);
  if (protocol != 0) {
    Log("protocol identifier " + std::to_string(protocol) +
        " is not Modbus; closing");
    return false;
  }
  const int announced = NetworkWordAt(adu + 4);
  const bool lengthMatches = announced == length - 6;
  unit_ = adu[header - 1];
  const uint8_t* pdu = adu + header;
  RequestShape shape;
  shape.functionCode = pdu[0];
  // Codes from 0x80 up mark exception replies; libmodbus cannot build an
  // exception reply to one, so the connection goes instead.
  if (shape.functionCode & 0x80) {
    Log("function code " + std::to_string(shape.functionCode) +
        " is no request; closing");
    return false;
  }
  if (!IsServedFunction(shape.functionCode)) {
    return Refuse(adu, shape, MODBUS_EXCEPTION_ILLEGAL_FUNCTION) &&
           lengthMatches;
  }
  if (!lengthMatches) {
    Log("length field says " + std::to_string(announced) +
        " bytes, frame has " + std::to_string(length - 6) + "; closing");
    return false;
  }
  shape = ShapeOf(pdu, length - header);
  if (shape.exception != 0) return Refuse(adu, shape, shape.exception);
  return IsReadFunction(shape.functionCode) ? ServeRead(adu, length, shape)
                                            : ServeWrite(adu, length, shape);
}

bool ClientSession::ServeRead(const uint8_t* adu, int length,
                              const RequestShape& shape) {
  switch (gateway_.Read(unit_, shape.functionCode, shape.address,
                        shape.quantity, words_)) {
    case ReadResult::kNoWords:
      return Refuse(adu, shape, MODBUS_EXCEPTION_GATEWAY_TARGET);
    case ReadResult::kWrongCount:
      return Refuse(adu, shape, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    case ReadResult::kWords: break;
  }
  AimMapping(shape);
  for (int i = 0; i < shape.quantity; ++i) {
    if (IsBitFunction(shape.functionCode)) {
      bits_[i] = words_[i] != 0 ? 1 : 0;
    } else {
      registers_[i] = words_[i];
    }
  }
  return modbus_reply(context_, adu, length, &mapping_) != -1;
}

bool ClientSession::ServeWrite(const uint8_t* adu, int length,
                               const RequestShape& shape) {
  const int count =
      DecodeWriteWords(adu + modbus_get_header_length(context_), shape, words_);
  gateway_.Write(unit_, shape.functionCode, shape.address,
                 static_cast<uint16_t>(count), words_);
  // libmodbus stores the values into the mapping, which is scratch here,
  // and sends the acknowledgement.
  AimMapping(shape);
  return modbus_reply(context_, adu, length, &mapping_) != -1;
}

bool ClientSession::Refuse(const uint8_t* adu, const RequestShape& shape,
                           uint8_t exception) {
  std::string request = "unit " + std::to_string(unit_) + " function " +
                        std::to_string(shape.functionCode);
  if (exception != MODBUS_EXCEPTION_ILLEGAL_FUNCTION) {
    request += " address " + std::to_string(shape.address) + " quantity " +
               std::to_string(shape.quantity);
  }
  Log("refused " + request + ": " + ExceptionName(exception));
  return modbus_reply_exception(context_, adu, exception) != -1;
}

void ClientSession::AimMapping(const RequestShape& shape) {
  mapping_.nb_bits = mapping_.start_bits = 0;
  mapping_.nb_input_bits = mapping_.start_input_bits = 0;
  mapping_.nb_registers = mapping_.start_registers = 0;
  mapping_.nb_input_registers = mapping_.start_input_registers = 0;
  switch (shape.functionCode) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
      mapping_.start_bits = shape.address;
      mapping_.nb_bits = shape.quantity;
      break;
    case MODBUS_FC_READ_DISCRETE_INPUTS:
      mapping_.start_input_bits = shape.address;
      mapping_.nb_input_bits = shape.quantity;
      break;
    case MODBUS_FC_READ_INPUT_REGISTERS:
      mapping_.start_input_registers = shape.address;
      mapping_.nb_input_registers = shape.quantity;
      break;
    default:
      mapping_.start_registers = shape.address;
      mapping_.nb_registers = shape.quantity;
      break;
  }
}

}  // namespace

void ServeLog::Line(const std::string& text) {
  if (out_ == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  *out_ << "mbhost serve: " << text << std::endl;
}

ModbusTcpServer::ModbusTcpServer(ModuleGateway& gateway, ServerOptions options,
                                 ServeLog& log)
    : gateway_(gateway), options_(std::move(options)), log_(log) {}

ModbusTcpServer::~ModbusTcpServer() {
  CloseAll();
  for (int fd : {listenSocket_, wakePipe_[0], wakePipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool ModbusTcpServer::Listen(std::string* error) {
  in_addr address{};
  if (inet_pton(AF_INET, options_.bindAddress.c_str(), &address) != 1) {
    *error = "--bind " + options_.bindAddress + ": not a dotted IPv4 address";
    return false;
  }
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  modbus_t* context =
      modbus_new_tcp(options_.bindAddress.c_str(), options_.port);
  if (context == nullptr) {
    *error = std::string("libmodbus: ") + modbus_strerror(errno);
    return false;
  }
  listenSocket_ = modbus_tcp_listen(context, 128);
  const int listenError = errno;
  modbus_free(context);  // keeps the listening socket open
  const std::string where =
      options_.bindAddress + ":" + std::to_string(options_.port);
  if (listenSocket_ < 0) {
    *error = "cannot listen on " + where + ": " + std::strerror(listenError);
    return false;
  }
  fcntl(listenSocket_, F_SETFD, FD_CLOEXEC);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &size);
  boundPort_ = ntohs(bound.sin_port);
  return true;
}

void ModbusTcpServer::Run() {
  for (;;) {
    pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_.Line(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) AcceptOne();
    ReapFinished();
  }
  CloseAll();
}

void ModbusTcpServer::Stop() {
  const char byte = 1;
  const ssize_t written = write(wakePipe_[1], &byte, 1);
  (void)written;  // a full pipe already holds a wake-up
}

void ModbusTcpServer::AcceptOne() {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int socket =
      accept4(listenSocket_, reinterpret_cast<sockaddr*>(&address), &size,
              SOCK_CLOEXEC);
  if (socket < 0) return;  // the client left before we took it
  const std::string peer = PeerName(address);
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t open = connections_.size() - finished_.size();
  // libmodbus waits on its socket with select, which takes descriptors
  // below FD_SETSIZE only.
  if (open >= static_cast<size_t>(options_.maxConnections) ||
      socket >= FD_SETSIZE) {
    log_.Line("client " + peer + ": refused, " + std::to_string(open) +
              " connections open");
    close(socket);
    return;
  }
  SetSocketOptions(socket);
  const uint64_t id = nextId_++;
  Connection& connection = connections_[id];
  connection.socket = socket;
  connection.thread =
      std::thread(&ModbusTcpServer::ServeConnection, this, id, socket, peer);
  log_.Line("client " + peer + ": connected (" + std::to_string(open + 1) +
            " open)");
}

void ModbusTcpServer::ServeConnection(uint64_t id, int socket,
                                      std::string peer) {
  modbus_t* context =
      modbus_new_tcp(options_.bindAddress.c_str(), options_.port);
  std::string reason = "out of memory";
  if (context != nullptr) {
    modbus_set_socket(context, socket);
    modbus_set_byte_timeout(context, 0, kByteTimeoutMicros);
    ClientSession session(context, gateway_, log_, peer);
    uint8_t adu[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      const int length = modbus_receive(context, adu);
      if (length < 0) {
        reason = CloseReason(errno);
        break;
      }
      if (length > 0 && !session.Serve(adu, length)) {
        reason = "connection closed by the server";
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[id].socket = -1;
    finished_.push_back(id);
  }
  close(socket);
  if (context != nullptr) modbus_free(context);
  log_.Line("client " + peer + ": " + reason);
}

void ModbusTcpServer::ReapFinished() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t id : finished_) {
      ended.push_back(std::move(connections_[id].thread));
      connections_.erase(id);
    }
    finished_.clear();
  }
  for (std::thread& thread : ended) thread.join();
}

void ModbusTcpServer::CloseAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, connection] : connections_) {
      if (connection.socket >= 0) shutdown(connection.socket, SHUT_RDWR);
      threads.push_back(std::move(connection.thread));
    }
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.clear();
  finished_.clear();
}

}  // namespace modbus_server::tcp
