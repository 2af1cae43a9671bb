#include "bench/tcp/load_generator.h"

#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "bench/tcp/mbap_frames.h"

namespace modbus_server::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Connections take units 1 to 247 in turn, each its own registers from 0.
constexpr int kUnits = 247;
// Connections a thread opens at a time, and how long a batch may take to
// open and be answered (a refused SYN is retried after 1 s, then 3 s).
constexpr size_t kConnectBatch = 64;
constexpr auto kBatchDeadline = std::chrono::seconds(10);
constexpr int kMaxEvents = 256;
// How often a thread looks at the phase while no reply comes.
constexpr int kPollMillis = 20;

LoadPlan Normalized(LoadPlan plan) {
  plan.connections = std::max(plan.connections, 1);
  plan.threads = std::clamp(plan.threads, 1, plan.connections);
  return plan;
}

uint32_t Nanos(Clock::duration elapsed) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(nanos, 0, UINT32_MAX));
}

}  // namespace

struct LoadGenerator::Connection {
  enum class State { kConnecting, kWaiting, kIdle, kClosed };

  int fd = -1;
  State state = State::kConnecting;
  uint8_t unit = 1;
  uint16_t transaction = 0;
  uint32_t sent = 0;
  Clock::time_point sentAt;
  Request request;
  uint8_t reply[kMaxFrameBytes];
  size_t held = 0;
  uint32_t windowReplies = 0;
};

// One thread's share of the connections: every threads-th from first.
class LoadGenerator::Driver {
 public:
  Driver(const LoadPlan& plan, int first, const std::atomic<Phase>& phase)
      : plan_(plan), phase_(phase), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (int i = first; i < plan.connections; i += plan.threads) {
      connections_.emplace_back();
      connections_.back().unit = static_cast<uint8_t>(1 + i % kUnits);
    }
    latencies_.reserve(1 << 20);
  }
  ~Driver() { close(epoll_); }

  void Run(std::latch& connected, std::latch& started) {
    for (size_t at = 0; at < connections_.size(); at += kConnectBatch) {
      OpenBatch(
          std::span(connections_)
              .subspan(at, std::min(kConnectBatch, connections_.size() - at)));
    }
    connected.count_down();
    started.wait();
    const Clock::time_point now = Clock::now();
    for (Connection& connection : connections_) {
      if (connection.state == Connection::State::kIdle) {
        SendNext(connection, now);
      }
    }
    while (phase_.load(std::memory_order_relaxed) != Phase::kStopped) Poll();
    for (Connection& connection : connections_) Drop(connection);
  }

  // What Finish adds up.
  int connected() const { return connected_; }
  int served() const {
    return static_cast<int>(
        std::count_if(connections_.begin(), connections_.end(),
                      [](const Connection& c) { return c.windowReplies > 0; }));
  }
  uint64_t errors() const { return errors_; }
  const std::vector<uint32_t>& latencies() const { return latencies_; }

 private:
  // Opens batch and has each connection answered once, within the batch's
  // deadline; a connection that fails or is late is closed.
  void OpenBatch(std::span<Connection> batch) {
    size_t pending = 0;
    for (Connection& connection : batch) pending += StartConnect(connection);
    const Clock::time_point deadline = Clock::now() + kBatchDeadline;
    epoll_event events[kMaxEvents];
    while (pending > 0 && Clock::now() < deadline) {
      const int count = epoll_wait(epoll_, events, kMaxEvents, kPollMillis);
      for (int i = 0; i < count; ++i) {
        auto& connection = *static_cast<Connection*>(events[i].data.ptr);
        if (!OnEvent(connection)) continue;
        --pending;
        if (connection.state == Connection::State::kIdle) ++connected_;
      }
    }
    for (Connection& connection : batch) {
      if (connection.state != Connection::State::kIdle) Drop(connection);
    }
  }

  // 1 when a connect is under way, 0 when it failed at once.
  size_t StartConnect(Connection& connection) {
    connection.fd =
        socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connection.fd < 0) return 0;
    const int on = 1;
    setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const auto* address = reinterpret_cast<const sockaddr*>(&plan_.server);
    epoll_event event{.events = EPOLLOUT, .data = {.ptr = &connection}};
    if ((connect(connection.fd, address, sizeof plan_.server) != 0 &&
         errno != EINPROGRESS) ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.fd, &event) != 0) {
      Drop(connection);
      return 0;
    }
    return 1;
  }

  void Poll() {
    epoll_event events[kMaxEvents];
    const int count = epoll_wait(epoll_, events, kMaxEvents, kPollMillis);
    for (int i = 0; i < count; ++i) {
      auto& connection = *static_cast<Connection*>(events[i].data.ptr);
      if (OnEvent(connection) && connection.state == Connection::State::kIdle &&
          phase_.load(std::memory_order_relaxed) != Phase::kStopped) {
        SendNext(connection, Clock::now());
      }
    }
  }

  // Handles what epoll reported on connection: its connect done, or bytes
  // of its reply. True when its request is over: answered (kIdle) or the
  // connection closed (kClosed).
  bool OnEvent(Connection& connection) {
    if (connection.state == Connection::State::kConnecting) {
      return !Connected(connection);
    }
    if (connection.state != Connection::State::kWaiting) return false;
    const ssize_t got = recv(connection.fd, connection.reply + connection.held,
                             sizeof connection.reply - connection.held, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (got <= 0) return Lose(connection);
    connection.held += static_cast<size_t>(got);
    const std::span<const uint8_t> held(connection.reply, connection.held);
    const size_t frame = FrameSize(held);
    if (frame > kMaxFrameBytes) return Lose(connection);
    if (frame == 0 || held.size() < frame) return false;
    // One request is outstanding: any byte past its reply is wrong.
    if (held.size() > frame) return Lose(connection);
    OnReply(connection, AnswersRequest(connection.request, held));
    return true;
  }

  // Sends the first request once the connect is done. False when it
  // failed and the connection is closed.
  bool Connected(Connection& connection) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    epoll_event event{.events = EPOLLIN, .data = {.ptr = &connection}};
    if (error != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event) != 0) {
      Drop(connection);
      return false;
    }
    connection.state = Connection::State::kIdle;
    SendNext(connection, Clock::now());
    return connection.state != Connection::State::kClosed;
  }

  void OnReply(Connection& connection, bool right) {
    const Clock::time_point now = Clock::now();
    connection.held = 0;
    connection.state = Connection::State::kIdle;
    if (!right) {
      ++errors_;
      return;
    }
    if (phase_.load(std::memory_order_relaxed) != Phase::kMeasuring) return;
    latencies_.push_back(Nanos(now - connection.sentAt));
    ++connection.windowReplies;
  }

  // The first request of a connection writes its registers, so that its
  // reads find words; then reads, or writes and reads in turn.
  void SendNext(Connection& connection, Clock::time_point now) {
    const bool write =
        connection.sent == 0 || (plan_.workload == Workload::kWriteThenRead &&
                                 connection.sent % 2 == 0);
    const auto count = static_cast<uint16_t>(plan_.registers);
    ++connection.transaction;
    if (write) {
      BuildWrite(connection.transaction, connection.unit, 0, count,
                 connection.transaction, &connection.request);
    } else {
      BuildRead(connection.transaction, connection.unit, 0, count,
                &connection.request);
    }
    ++connection.sent;
    connection.sentAt = now;
    connection.state = Connection::State::kWaiting;
    const ssize_t sent = send(connection.fd, connection.request.bytes,
                              connection.request.size, MSG_NOSIGNAL);
    // A short send cannot happen to the one small request in flight.
    if (sent != static_cast<ssize_t>(connection.request.size)) {
      Lose(connection);
    }
  }

  // A connection the server closed or garbled: an error, and closed.
  bool Lose(Connection& connection) {
    ++errors_;
    Drop(connection);
    return true;
  }

  static void Drop(Connection& connection) {
    if (connection.fd >= 0) close(connection.fd);
    connection.fd = -1;
    connection.state = Connection::State::kClosed;
  }

  const LoadPlan& plan_;
  const std::atomic<Phase>& phase_;
  const int epoll_;
  std::vector<Connection> connections_;
  std::vector<uint32_t> latencies_;
  int connected_ = 0;
  uint64_t errors_ = 0;
};

LoadGenerator::LoadGenerator(const LoadPlan& plan)
    : plan_(Normalized(plan)), connected_(plan_.threads) {
  for (int t = 0; t < plan_.threads; ++t) {
    drivers_.push_back(std::make_unique<Driver>(plan_, t, phase_));
  }
  for (auto& driver : drivers_) {
    threads_.emplace_back(&Driver::Run, driver.get(), std::ref(connected_),
                          std::ref(started_));
  }
}

LoadGenerator::~LoadGenerator() = default;

int LoadGenerator::Connect() {
  connected_.wait();
  int connected = 0;
  for (const auto& driver : drivers_) connected += driver->connected();
  return connected;
}

void LoadGenerator::Start() { started_.count_down(); }

void LoadGenerator::BeginWindow() {
  windowStart_ = Clock::now();
  phase_.store(Phase::kMeasuring, std::memory_order_relaxed);
}

void LoadGenerator::EndWindow() {
  phase_.store(Phase::kWindDown, std::memory_order_relaxed);
  windowEnd_ = Clock::now();
}

LoadResult LoadGenerator::Finish() {
  phase_.store(Phase::kStopped, std::memory_order_relaxed);
  for (std::thread& thread : threads_) thread.join();
  LoadResult result;
  result.connections = plan_.connections;
  result.seconds =
      std::chrono::duration<double>(windowEnd_ - windowStart_).count();
  for (const auto& driver : drivers_) {
    result.connected += driver->connected();
    result.served += driver->served();
    result.errors += driver->errors();
    const auto& latencies = driver->latencies();
    result.latencyNanos.insert(result.latencyNanos.end(), latencies.begin(),
                               latencies.end());
  }
  std::sort(result.latencyNanos.begin(), result.latencyNanos.end());
  result.replies = result.latencyNanos.size();
  return result;
}

}  // namespace modbus_server::bench
