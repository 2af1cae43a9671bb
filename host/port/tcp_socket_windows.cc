// Winsock 2 first: windows.h would otherwise bring in its predecessor.
#include <winsock2.h>
// The Winsock extensions, after the types they build on.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstring>

#include "host/port/socket_address.h"
#include "host/port/tcp_socket.h"
#include "host/port/windows_error.h"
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
  return SystemErrorText(static_cast<unsigned long>(code), "Winsock error");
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

SocketHandle ListenTcp(const IpAddress& address, uint16_t port, int backlog,
                       std::string* error) {
  socklen_t size = 0;
  const sockaddr_storage where = ToSocketAddress(address, port, &size);
  const SOCKET socket = ::socket(where.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    *error = "cannot make a socket: " + ErrorText(WSAGetLastError());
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
             ErrorText(WSAGetLastError());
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
         "system's 10 keepalive probes, not 3, before it is dropped";
}

void CloseSocket(SocketHandle socket) { closesocket(Raw(socket)); }


}  // namespace modbus_server::port
