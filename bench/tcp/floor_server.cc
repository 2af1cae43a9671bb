#include "bench/tcp/floor_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "bench/tcp/mbap_frames.h"

namespace modbus_server::bench {
namespace {

// Enough for the frames and a recv's call chain; 10,000 connections then
// reserve 640 MB of address space, not 80 GB.
constexpr size_t kStackBytes = 64 * 1024;

// The reply to frame, a whole request, into reply, whose words stay as
// they are; its size. REQUIRES: frame holds at least the 8 bytes through
// its function code.
size_t FixedReply(std::span<const uint8_t> frame, uint8_t* reply) {
  std::memcpy(reply, frame.data(), kMbapHeaderBytes + 1);  // through function
  const uint8_t function = frame[7];
  size_t size = 9;
  if (function == kReadHoldingRegisters && frame.size() >= 12) {
    const size_t count =
        std::min<size_t>(frame[10] << 8 | frame[11], kMaxReadRegisters);
    reply[8] = static_cast<uint8_t>(2 * count);
    size = 9 + 2 * count;
  } else if (function == kWriteMultipleRegisters && frame.size() >= 12) {
    std::memcpy(reply + 8, frame.data() + 8, 4);  // address, quantity
    size = 12;
  } else {
    reply[7] = static_cast<uint8_t>(function | 0x80);
    reply[8] = 1;  // illegal function
  }
  reply[4] = static_cast<uint8_t>((size - 6) >> 8);
  reply[5] = static_cast<uint8_t>(size - 6);
  return size;
}

bool SendAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Answers every whole frame at the front of held; the bytes they took, or
// -1 when the connection must end (a frame too short or too long, or a
// send failed). What is left is less than a frame.
ssize_t AnswerFrames(int fd, std::span<const uint8_t> held, uint8_t* reply) {
  size_t used = 0;
  for (;;) {
    const std::span<const uint8_t> rest = held.subspan(used);
    const size_t size = FrameSize(rest);
    if (size == 0) break;
    if (size < kMbapHeaderBytes + 1 || size > kMaxFrameBytes) return -1;
    if (size > rest.size()) break;
    if (!SendAll(fd, reply, FixedReply(rest.first(size), reply))) return -1;
    used += size;
  }
  return static_cast<ssize_t>(used);
}

void* ServeConnection(void* socket) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(socket));
  // Room for a whole frame behind a part of one.
  uint8_t held[2 * kMaxFrameBytes];
  uint8_t reply[kMaxFrameBytes] = {};
  size_t size = 0;
  for (;;) {
    const ssize_t got = recv(fd, held + size, sizeof held - size, 0);
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    const ssize_t used = AnswerFrames(fd, {held, size}, reply);
    if (used < 0) break;
    size -= static_cast<size_t>(used);
    std::memmove(held, held + used, size);
  }
  close(fd);
  return nullptr;
}

}  // namespace

void ServeFloor(int listenSocket) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (;;) {
    const int fd = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    pthread_t thread;
    void* socket = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
    if (pthread_create(&thread, &attributes, ServeConnection, socket) != 0) {
      close(fd);
    }
  }
}

}  // namespace modbus_server::bench
