#include "host/tcp/modbus_tcp_server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "host/port/port.h"
#include "host/tcp/asio_address.h"

namespace modbus_server::tcp {
namespace {

// TCP keepalive probes a silent peer after 10 s, then every 5 s, and gives
// up after 3 unanswered probes, or when a reply stays unacknowledged for
// 25 s.
constexpr port::ClientSocketOptions kClientOptions{
    .keepaliveIdleSeconds = 10,
    .keepaliveIntervalSeconds = 5,
    .keepaliveProbes = 3,
    .unacknowledgedSeconds = 10 + 5 * 3,
};
// How long to wait before accepting again when the process had no
// descriptor or memory left for a new connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long the listener waits at a time while as many dropped connections
// as the connection limit are still closing.
constexpr auto kClosingPause = std::chrono::milliseconds(1);
constexpr int kListenBacklog = 1024;

// Sets a flag for as long as it lives: Run's, so that the destructor can
// check that Run has returned, however it returns.
class RunningMark {
 public:
  explicit RunningMark(std::atomic<bool>& running) : running_(running) {
    running_ = true;
  }
  ~RunningMark() { running_ = false; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  std::atomic<bool>& running_;
};

// Logs text and detail, unless there is no memory left for the line.
void LogQuietly(ServeLog& log, const char* text,
                const char* detail = "") noexcept {
  try {
    log.Line(std::string(text) + detail);
  } catch (const std::exception&) {
  }
}

// How many loops to make: one per core that the process may run on. Each
// costs a few descriptors (three on Linux), so under a small descriptor
// limit there are fewer, to leave the descriptors to the clients.
size_t LoopCount() {
  int count = port::UsableCores();
  if (const auto descriptors = port::DescriptorLimit()) {
    count = static_cast<int>(std::min<uint64_t>(count, 1 + *descriptors / 256));
  }
  return static_cast<size_t>(count);
}

bool OutOfResources(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors ||
         error == asio::error::no_buffer_space ||
         error == asio::error::no_memory ||
         error == boost::system::errc::too_many_files_open_in_system;
}

// The next connection's id, one count for every server of the process:
// the traffic record, which the servers share, knows connections by it.
std::atomic<uint64_t> nextConnectionId{0};

}  // namespace

ModbusTcpServer::ModbusTcpServer(ModuleGateway& gateway, ServerOptions options,
                                 ServeLog& log)
    : gateway_(gateway),
      options_(std::move(options)),
      log_(log),
      settings_{gateway_,           options_.rules,     log_,
                options_.tls.get(), options_.deadlines, options_.framing} {}

ModbusTcpServer::~ModbusTcpServer() { MODBUS_SERVER_REQUIRE(!running_); }

bool ModbusTcpServer::Listen(std::string* error) {
  if (!port::StartSockets(error) || !MakeLoops(error)) return false;
  const port::SocketHandle listener = port::ListenTcp(
      options_.bindAddress, options_.port, kListenBacklog, error);
  if (listener == port::kNoSocket) return false;
  const auto protocol =
      options_.bindAddress.v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  boost::system::error_code failed;
  acceptor_->assign(protocol, listener, failed);
  if (failed) {
    port::CloseSocket(listener);
    *error = "cannot listen: " + failed.message();
    return false;
  }
  boundPort_ = port::BoundPort(listener);
  return true;
}

bool ModbusTcpServer::MakeLoops(std::string* error) {
  const size_t count = LoopCount();
  try {
    // Each loop runs on one thread only, so it needs no locks of its own.
    while (loops_.size() < count) {
      loops_.push_back(std::make_unique<Loop>(1));
    }
  } catch (const boost::system::system_error& failed) {
    if (loops_.empty()) {
      *error = std::string("cannot start serving: ") + failed.what();
      return false;
    }
  }  // else serve on the loops there are
  acceptor_.emplace(*loops_[0]);
  acceptPause_.emplace(*loops_[0]);
  return true;
}

void ModbusTcpServer::Run() {
  MODBUS_SERVER_REQUIRE(acceptor_ && acceptor_->is_open());
  const RunningMark mark(running_);
  for (auto& loop : loops_) work_.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < loops_.size(); ++i) {
    try {
      threads.emplace_back([this, i] { RunLoop(*loops_[i]); });
    } catch (const std::system_error&) {
      break;  // serve on the loops that have a thread
    }
  }
  loopsRunning_ = threads.size() + 1;
  asio::co_spawn(*loops_[0], AcceptClients(), asio::detached);
  RunLoop(*loops_[0]);
  for (std::thread& thread : threads) thread.join();
}

void ModbusTcpServer::Stop() {
  MODBUS_SERVER_REQUIRE(!loops_.empty());
  stopping_ = true;
  try {
    asio::post(*loops_[0], [this] { BeginStop(); });
  } catch (const std::exception&) {
    for (auto& loop : loops_) loop->stop();  // without memory: at once
  }
}

void ModbusTcpServer::RunLoop(Loop& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& error) {
      LogQuietly(log_, "serving: ", error.what());
    }
  }
}

void ModbusTcpServer::BeginStop() {
  boost::system::error_code ignored;
  acceptor_->close(ignored);
  acceptPause_->cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, entry] : connections_) entry.connection->Close();
  }
  work_.clear();
}

asio::awaitable<void> ModbusTcpServer::AcceptClients() {
  boost::system::error_code error;
  auto await = asio::redirect_error(asio::use_awaitable, error);
  while (!stopping_) {
    if (TooManyClosing()) {
      // Dropped connections close on their loops; a flood of clients
      // waits here for them, so that descriptors stay bounded.
      acceptPause_->expires_after(kClosingPause);
      co_await acceptPause_->async_wait(await);
      continue;
    }
    asio::ip::tcp::socket socket =
        co_await acceptor_->async_accept(NextLoop(), await);
    if (stopping_ || error == asio::error::operation_aborted) break;
    if (!error) {
      Admit(std::move(socket));
      continue;
    }
    if (!OutOfResources(error)) continue;  // the client left before we took it
    // Make room as at the connection limit, and give the system a moment.
    LogQuietly(log_, "cannot accept a client: out of descriptors or memory");
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      DropLongestIdle(lock, "for lack of descriptors or memory");
    } catch (const std::exception&) {
    }
    acceptPause_->expires_after(kAcceptPause);
    co_await acceptPause_->async_wait(await);
  }
}

asio::io_context& ModbusTcpServer::NextLoop() {
  Loop& loop = *loops_[nextLoop_];
  nextLoop_ = (nextLoop_ + 1) % loopsRunning_;
  return loop;
}

void ModbusTcpServer::Admit(asio::ip::tcp::socket socket) {
  boost::system::error_code error;
  const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(error);
  if (error) return;  // the client has left already
  const port::Peer from = PeerOf(endpoint.address(), endpoint.port());
  try {
    const std::string peer = port::EndpointText(from.address, from.port);
    if (!AllowedBy(options_.allowed, from.address)) {
      socket.close(error);
      log_.Line("client " + peer + ": not an allowed address; closed");
      return;
    }
    port::SetClientOptions(socket.native_handle(), kClientOptions);
    if (!StartConnection(std::move(socket), peer)) {
      LogQuietly(log_, "refused a client: no memory for its connection");
    }
  } catch (const std::exception& failure) {
    LogQuietly(log_, "refused a client: ", failure.what());
  }
}

bool ModbusTcpServer::StartConnection(asio::ip::tcp::socket socket,
                                      const std::string& peer) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (open_ >= static_cast<size_t>(options_.maxConnections)) {
    DropLongestIdle(lock, "at the limit of " +
                              std::to_string(options_.maxConnections) +
                              " connections, for client " + peer);
  }
  std::shared_ptr<Connection> connection;
  const uint64_t id = nextConnectionId++;
  try {
    connection = std::make_shared<Connection>(
        std::move(socket), settings_, peer, id,
        [this](Connection& ended, const std::string& why) {
          Ended(ended, why);
        });
    connections_.emplace(id, Entry{connection});
  } catch (const std::bad_alloc&) {
    return false;  // the socket closes with the connection, if it was made
  }
  ++open_;
  const size_t open = open_;
  lock.unlock();
  try {
    connection->Start();
  } catch (const std::bad_alloc&) {
    Forget(id);
    return false;
  }
  try {
    log_.Line("client " + peer + ": connected (" + std::to_string(open) +
              " open)");
  } catch (const std::exception&) {
    // The connection runs; only its log line is lost.
  }
  return true;
}

bool ModbusTcpServer::DropLongestIdle(const std::unique_lock<std::mutex>& held,
                                      const std::string& why) {
  MODBUS_SERVER_REQUIRE(held.owns_lock() && held.mutex() == &mutex_);
  const int64_t now = SteadyMilliseconds();
  const int64_t grace = options_.deadlines.requestDeadlineMs;
  // First a connection that has sent no request for longer than a request
  // may take since it connected; then the one whose last request (or, for
  // a newcomer, its connection) is oldest. A newcomer still within its
  // first request's deadline thus goes only after every connection that
  // was answered before it came and has been idle since.
  // Of two idle for as long, the older connection goes.
  const auto rank = [now, grace](const Connection& c) {
    const int64_t last = c.LastRequestMs();
    const bool squatter = !c.ServedOne() && now - last >= grace;
    return std::tuple<int, int64_t, uint64_t>(squatter ? 0 : 1, last, c.id());
  };
  Entry* victim = nullptr;
  for (auto& [id, entry] : connections_) {
    if (entry.dropped) continue;
    if (victim == nullptr ||
        rank(*entry.connection) < rank(*victim->connection)) {
      victim = &entry;
    }
  }
  if (victim == nullptr) return false;
  victim->dropped = true;
  --open_;
  ++closing_;
  victim->connection->Close();
  log_.Line("dropped the longest-idle connection " + why);
  return true;
}

void ModbusTcpServer::Ended(Connection& connection,
                            const std::string& why) noexcept {
  Forget(connection.id());
  try {
    log_.Line("client " + connection.peer() + ": " +
              (why.empty() ? "dropped: out of memory" : why));
  } catch (const std::exception&) {
  }
}

void ModbusTcpServer::Forget(uint64_t id) noexcept {
  // Erasing allocates nothing, so a connection always ends.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = connections_.find(id);
  if (found->second.dropped) {
    --closing_;
  } else {
    --open_;
  }
  connections_.erase(found);
}

bool ModbusTcpServer::TooManyClosing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closing_ >= static_cast<size_t>(options_.maxConnections);
}

}  // namespace modbus_server::tcp
