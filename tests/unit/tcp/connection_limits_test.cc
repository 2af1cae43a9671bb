// What one connection can hold of the server: a connection that sends
// nothing is closed after the idle timeout, a request must arrive whole
// within its deadline, keepalive watches every connection, and at the
// connection limit a new client drops the longest-idle connection.

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tcp_test_support.h"

namespace modbus_server::tcp::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

const Bytes kWrite = Frame(30, {6, 0, 0, 0, 7});

ServerOptions Options(int idleTimeoutMs, int requestDeadlineMs,
                      int maxConnections = 256) {
  ServerOptions options;
  options.deadlines.idleTimeoutMs = idleTimeoutMs;
  options.deadlines.requestDeadlineMs = requestDeadlineMs;
  options.maxConnections = maxConnections;
  return options;
}

bool Answers(RawConnection& connection) {
  return connection.Send(kWrite) && connection.Receive() == kWrite;
}

milliseconds Since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

TEST(ConnectionLimits, SilentConnectionIsClosedAfterTheIdleTimeout) {
  ExtraServer server(Options(300, 2000));
  RawConnection silent(server.port()), busy(server.port());
  const auto start = SteadyClock::now();
  // A request every 100 ms keeps a connection open past the timeout.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Answers(busy)) << i;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(silent.Receive(), std::nullopt);
  EXPECT_GE(Since(start), milliseconds(300));
  EXPECT_TRUE(Answers(busy));
}

TEST(ConnectionLimits, TricklingRequestIsDroppedAtItsDeadline) {
  ExtraServer server(Options(0, 500));
  RawConnection slow(server.port());
  const Bytes frame = Frame(30, {3, 0, 0, 0, 1});
  const auto start = SteadyClock::now();
  // One byte every 200 ms: each comes well within any byte timeout, but
  // the whole request cannot arrive within 500 ms of its first byte.
  for (uint8_t byte : frame) {
    if (!slow.Send({byte})) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(slow.Receive(), std::nullopt);
  EXPECT_LT(Since(start), milliseconds(1500));
}

TEST(ConnectionLimits, AtTheLimitANewClientDropsTheLongestIdle) {
  // Past 300 ms without a request a connection has missed the deadline of
  // its first request.
  ExtraServer server(Options(0, 300, 3));
  RawConnection served(server.port());
  ASSERT_TRUE(Answers(served));
  RawConnection silentFirst(server.port());
  std::this_thread::sleep_for(milliseconds(20));
  RawConnection silentSecond(server.port());
  std::this_thread::sleep_for(milliseconds(400));
  // The fourth client is served; the silent connection that came first
  // goes, not the one that has sent requests.
  RawConnection fourth(server.port());
  EXPECT_TRUE(Answers(fourth));
  EXPECT_EQ(silentFirst.Receive(), std::nullopt);
  EXPECT_TRUE(Answers(served));
  RawConnection fifth(server.port());
  EXPECT_TRUE(Answers(fifth));
  EXPECT_EQ(silentSecond.Receive(), std::nullopt);
  // Now all have sent requests: the one idle longest goes.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(Answers(served));
  EXPECT_TRUE(Answers(fifth));
  RawConnection sixth(server.port());
  EXPECT_TRUE(Answers(sixth));
  EXPECT_EQ(fourth.Receive(), std::nullopt);
  EXPECT_TRUE(Answers(served));
  EXPECT_TRUE(Answers(fifth));
}

// A client that has just connected and not yet sent its first request
// keeps its place while a connection that was answered sits idle: a
// client that connects for every poll is not dropped before it asks.
TEST(ConnectionLimits, ANewcomerWithinItsFirstDeadlineGoesLast) {
  ExtraServer server(Options(0, 2000, 2));
  RawConnection answered(server.port());
  ASSERT_TRUE(Answers(answered));
  RawConnection newcomer(server.port());
  std::this_thread::sleep_for(milliseconds(20));
  RawConnection third(server.port());
  EXPECT_TRUE(Answers(third));
  EXPECT_EQ(answered.Receive(), std::nullopt);
  EXPECT_TRUE(Answers(newcomer));
}

// The server's end of a connection from local port: the socket of this
// process whose peer is that port.
int ServerSocketFor(uint16_t localPort) {
  DIR* fds = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (fd > 2 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == localPort) {
      found = fd;
    }
  }
  closedir(fds);
  return found;
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

TEST(ConnectionLimits, KeepaliveWatchesEveryConnection) {
  RawConnection connection;
  ASSERT_TRUE(Answers(connection));
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(connection.socket(), reinterpret_cast<sockaddr*>(&local), &size);
  const int server = ServerSocketFor(ntohs(local.sin_port));
  ASSERT_GE(server, 0);
  EXPECT_EQ(IntOption(server, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(server, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(IntOption(server, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(IntOption(server, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(IntOption(server, IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
}

}  // namespace
}  // namespace modbus_server::tcp::testing
