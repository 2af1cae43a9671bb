// Winsock 2 first: windows.h would otherwise bring in its predecessor.
#include <winsock2.h>
// The Winsock extensions, after the types they build on.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstring>

#include "host/port/socket_address.h"
#include "host/port/tcp_socket.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

// Winsock option numbers that not every toolchain's headers name: the
// probe count of keepalive (Windows 10 1703 on) and the longest time that
// sent data may stay unacknowledged, in seconds (Vista on).
constexpr int kTcpKeepaliveProbes = 16;
constexpr int kTcpMaxRetransmitSeconds = 5;

SOCKET Raw(SocketHandle socket) { return static_cast<SOCKET>(socket); }

SocketHandle Handle(SOCKET socket) {
  return socket == INVALID_SOCKET ? kNoSocket
                                  : static_cast<SocketHandle>(socket);
}

template <typename Value>
void SetOption(SocketHandle socket, int level, int name, const Value& value) {
  setsockopt(Raw(socket), level, name, reinterpret_cast<const char*>(&value),
             sizeof value);
}

std::string ErrorText(int code) {
  char text[256];
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "Winsock error";
  return message + " (" + std::to_string(code) + ")";
}

// Keeps a socket out of the processes that this one starts.
void NotInherited(SOCKET socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT,
                       0);
}

bool SetBlocking(SOCKET socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

}  // namespace

bool StartSockets(std::string* error) {
  WSADATA data;
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result != 0) {
    *error = "cannot start Winsock: " + ErrorText(result);
    return false;
  }
  return true;
}

std::string LastSocketError() { return ErrorText(WSAGetLastError()); }

SocketHandle ListenTcp(const IpAddress& address, uint16_t port, int backlog,
                       std::string* error) {
  socklen_t size = 0;
  const sockaddr_storage where = ToSocketAddress(address, port, &size);
  const SOCKET socket = ::socket(where.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    *error = "cannot make a socket: " + LastSocketError();
    return kNoSocket;
  }
  NotInherited(socket);
  // No other program may bind the same port while this one listens.
  SetOption(Handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, BOOL{TRUE});
  if (address.v6)
    SetOption(Handle(socket), IPPROTO_IPV6, IPV6_V6ONLY, DWORD{1});
  if (bind(socket, reinterpret_cast<const sockaddr*>(&where), size) != 0 ||
      listen(socket, backlog) != 0 || !SetBlocking(socket, false)) {
    *error = "cannot listen on " + EndpointText(address, port) + ": " +
             LastSocketError();
    closesocket(socket);
    return kNoSocket;
  }
  return Handle(socket);
}

uint16_t BoundPort(SocketHandle listener) {
  sockaddr_storage bound{};
  int size = sizeof bound;
  getsockname(Raw(listener), reinterpret_cast<sockaddr*>(&bound), &size);
  return PortOf(bound);
}

SocketHandle AcceptClient(SocketHandle listener, Peer* peer,
                          AcceptFailure* failure) {
  sockaddr_storage address{};
  int size = sizeof address;
  const SOCKET socket =
      accept(Raw(listener), reinterpret_cast<sockaddr*>(&address), &size);
  if (socket == INVALID_SOCKET) {
    const int code = WSAGetLastError();
    *failure = code == WSAEMFILE || code == WSAENOBUFS
                   ? AcceptFailure::kOutOfResources
                   : AcceptFailure::kNoClient;
    return kNoSocket;
  }
  // A socket that accept makes inherits the listener's non-blocking mode.
  NotInherited(socket);
  SetBlocking(socket, true);
  peer->address = FromSocketAddress(address);
  peer->port = PortOf(address);
  return Handle(socket);
}

void SetClientOptions(SocketHandle socket, const ClientSocketOptions& options) {
  SetOption(socket, IPPROTO_TCP, TCP_NODELAY, BOOL{TRUE});
  tcp_keepalive keepalive{};
  keepalive.onoff = 1;
  keepalive.keepalivetime = 1000u * options.keepaliveIdleSeconds;
  keepalive.keepaliveinterval = 1000u * options.keepaliveIntervalSeconds;
  DWORD returned = 0;
  WSAIoctl(Raw(socket), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive,
           nullptr, 0, &returned, nullptr, nullptr);
  SetOption(socket, IPPROTO_TCP, kTcpKeepaliveProbes,
            DWORD{static_cast<DWORD>(options.keepaliveProbes)});
  SetOption(socket, IPPROTO_TCP, kTcpMaxRetransmitSeconds,
            DWORD{static_cast<DWORD>(options.unacknowledgedSeconds)});
}

const char* ClientOptionsNote() {
  return "before Windows 10 version 1703 a peer that vanished is given the "
         "system's 10 keepalive probes, not 3, before it is dropped; a "
         "connection dropped to make room, or at the stop, ends within "
         "250 ms, not at once";
}

WaitResult WaitReadable(std::span<const SocketHandle> sockets, int timeoutMs,
                        std::span<bool> ready) {
  MODBUS_SERVER_REQUIRE(ready.size() == sockets.size() && sockets.size() <= 2);
  WSAPOLLFD fds[2];
  for (size_t i = 0; i < sockets.size(); ++i) {
    fds[i] = {Raw(sockets[i]), POLLRDNORM, 0};
  }
  const int count = WSAPoll(fds, static_cast<ULONG>(sockets.size()), timeoutMs);
  if (count < 0) return WaitResult::kFailed;
  if (count == 0) return WaitResult::kTimedOut;
  for (size_t i = 0; i < sockets.size(); ++i) ready[i] = fds[i].revents != 0;
  return WaitResult::kReady;
}

ReceiveResult ReceiveSome(SocketHandle socket, std::span<uint8_t> room,
                          int* received) {
  MODBUS_SERVER_REQUIRE(!room.empty());
  // A blocking socket that WaitReadable found readable has bytes, or its
  // end, ready, so this returns at once.
  const int got = recv(Raw(socket), reinterpret_cast<char*>(room.data()),
                       static_cast<int>(room.size()), 0);
  if (got > 0) {
    *received = got;
    return ReceiveResult::kBytes;
  }
  if (got == 0) return ReceiveResult::kClosed;
  const int code = WSAGetLastError();
  if (code == WSAECONNRESET || code == WSAECONNABORTED ||
      code == WSAESHUTDOWN) {
    return ReceiveResult::kClosed;
  }
  return code == WSAEWOULDBLOCK || code == WSAEINTR ? ReceiveResult::kNothingYet
                                                    : ReceiveResult::kFailed;
}

SendResult SendAll(SocketHandle socket, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const int sent =
        send(Raw(socket), reinterpret_cast<const char*>(bytes.data()),
             static_cast<int>(bytes.size()), 0);
    if (sent == SOCKET_ERROR) {
      return WSAGetLastError() == WSAETIMEDOUT ? SendResult::kTimedOut
                                               : SendResult::kGone;
    }
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return SendResult::kSent;
}

void ShutdownSocket(SocketHandle socket) { shutdown(Raw(socket), SD_BOTH); }

int ShutdownNoticeMs() { return 250; }

void CloseSocket(SocketHandle socket) { closesocket(Raw(socket)); }

// Winsock waits on sockets only, so the waker is a pair of UDP sockets on
// the loopback address, each connected to the other: Wake sends a datagram
// that makes the read end readable.
Waker::~Waker() {
  for (SocketHandle end : {readEnd_, writeEnd_}) {
    if (end != kNoSocket) closesocket(Raw(end));
  }
}

bool Waker::Open(std::string* error) {
  SOCKET ends[2] = {INVALID_SOCKET, INVALID_SOCKET};
  sockaddr_in addresses[2]{};
  bool made = true;
  for (int i = 0; i < 2 && made; ++i) {
    ends[i] = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    addresses[i].sin_family = AF_INET;
    addresses[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addresses[i];
    made =
        ends[i] != INVALID_SOCKET &&
        bind(ends[i], reinterpret_cast<sockaddr*>(&addresses[i]), size) == 0 &&
        getsockname(ends[i], reinterpret_cast<sockaddr*>(&addresses[i]),
                    &size) == 0;
  }
  for (int i = 0; i < 2 && made; ++i) {
    made = connect(ends[i], reinterpret_cast<sockaddr*>(&addresses[1 - i]),
                   sizeof addresses[1 - i]) == 0 &&
           SetBlocking(ends[i], false);
  }
  readEnd_ = Handle(ends[0]);
  writeEnd_ = Handle(ends[1]);
  if (!made) {
    *error = "cannot make the loopback sockets that wake the server: " +
             LastSocketError();
    return false;
  }
  NotInherited(ends[0]);
  NotInherited(ends[1]);
  return true;
}

void Waker::Wake() {
  if (writeEnd_ == kNoSocket) return;
  const char byte = 1;
  send(Raw(writeEnd_), &byte, 1, 0);  // a full queue already holds a wake-up
}

void Waker::Drain() {
  char bytes[64];
  while (recv(Raw(readEnd_), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace modbus_server::port
