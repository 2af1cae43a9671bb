// TCP sockets as the Modbus TCP front end uses them, the same on POSIX and
// Windows: a non-blocking listening socket, blocking client sockets whose
// reads are waited for with a deadline, sends that give up on a peer that
// reads nothing, and a Waker that interrupts a wait from another thread.
//
// Implemented by tcp_socket_posix.cc (BSD sockets and poll) and
// tcp_socket_windows.cc (Winsock 2 and WSAPoll).

#ifndef MODBUS_SERVER_HOST_PORT_TCP_SOCKET_H_
#define MODBUS_SERVER_HOST_PORT_TCP_SOCKET_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace modbus_server::port {

// A descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Makes sockets usable in this process (Winsock's start-up; on POSIX
// nothing). False with *error when they are not.
bool StartSockets(std::string* error);

// The last socket error of the calling thread, as text.
std::string LastSocketError();

// An IPv4 or IPv6 address. An IPv4 address seen through IPv6
// (::ffff:a.b.c.d) is taken as the IPv4 address.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 in the first 4

  bool operator==(const IpAddress&) const = default;
  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
};

// A numeric IPv4 address (dotted, four parts) or IPv6 address (one seen
// through IPv6 taken as the IPv4 address); false when text is neither.
bool ParseIpAddress(const std::string& text, IpAddress* address);
// "a.b.c.d", or the IPv6 address in its shortest form.
std::string AddressText(const IpAddress& address);
// "a.b.c.d:port" or "[v6]:port".
std::string EndpointText(const IpAddress& address, uint16_t port);

// Listens on address and port (0: any free one), with room for backlog
// connections not yet taken; an IPv6 socket takes IPv6 only, so that it
// listens exactly where asked. The socket is non-blocking and not
// inherited by child processes. Returns kNoSocket with *error on failure.
SocketHandle ListenTcp(const IpAddress& address, uint16_t port, int backlog,
                       std::string* error);
// The port that a listening socket is bound to.
uint16_t BoundPort(SocketHandle listener);

struct Peer {
  IpAddress address;
  uint16_t port = 0;
};

enum class AcceptFailure {
  kNoClient,        // none waiting, or it left before it was taken
  kOutOfResources,  // no descriptor, buffer or memory for it
};
// Takes one waiting client: a blocking socket, not inherited, with *peer
// set to where it comes from. On failure returns kNoSocket and sets
// *failure.
SocketHandle AcceptClient(SocketHandle listener, Peer* peer,
                          AcceptFailure* failure);

struct ClientSocketOptions {
  // TCP keepalive: the first probe after this much silence, then one every
  // keepaliveIntervalSeconds, up to keepaliveProbes unanswered ones.
  int keepaliveIdleSeconds = 10;
  int keepaliveIntervalSeconds = 5;
  int keepaliveProbes = 3;
  // Sent bytes that stay unacknowledged this long end the connection.
  int unacknowledgedSeconds = 25;
};
// Sets Nagle off and the options above, as far as the platform has them
// (see ClientOptionsNote); an option that the system refuses is left at its
// default.
void SetClientOptions(SocketHandle socket, const ClientSocketOptions& options);
// How the platform falls short of ClientSocketOptions, for the user; ""
// where it does not.
const char* ClientOptionsNote();

enum class WaitResult { kReady, kTimedOut, kFailed };
// Waits until one of sockets can be read (or has closed or failed), for at
// most timeoutMs (-1: no limit). On kReady, ready[i] tells which.
// REQUIRES: ready.size() == sockets.size() <= 2.
WaitResult WaitReadable(std::span<const SocketHandle> sockets, int timeoutMs,
                        std::span<bool> ready);

enum class ReceiveResult { kBytes, kClosed, kNothingYet, kFailed };
// Receives what has arrived, at most room.size() bytes, without waiting;
// *received is their number on kBytes. A connection reset counts as
// kClosed. REQUIRES: !room.empty().
ReceiveResult ReceiveSome(SocketHandle socket, std::span<uint8_t> room,
                          int* received);

enum class SendResult { kSent, kTimedOut, kGone };
// Sends every byte; kTimedOut when the peer read nothing for the send
// timeout, kGone when the connection is closed or broken.
SendResult SendAll(SocketHandle socket, std::span<const uint8_t> bytes);

// Shuts the connection down both ways; the socket stays open until
// CloseSocket. On POSIX this ends a wait on it in another thread at once;
// Winsock may leave such a wait running, so a thread that waits on a socket
// that another may shut down waits at most ShutdownNoticeMs() at a time and
// then looks whether it was.
void ShutdownSocket(SocketHandle socket);
// -1 on POSIX: no limit.
int ShutdownNoticeMs();
void CloseSocket(SocketHandle socket);

// Interrupts WaitReadable from any thread, also from a signal handler: its
// handle becomes readable on Wake until Drain. Wake before Open does
// nothing.
class Waker {
 public:
  Waker() = default;
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // False with *error when it cannot be made.
  bool Open(std::string* error);
  // What to wait on. REQUIRES: Open succeeded.
  SocketHandle handle() const { return readEnd_; }
  void Wake();
  void Drain();

 private:
  SocketHandle readEnd_ = kNoSocket;
  SocketHandle writeEnd_ = kNoSocket;
};

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_TCP_SOCKET_H_
