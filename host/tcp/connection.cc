#include "host/tcp/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "host/tcp/stream_serving.h"

namespace modbus_server::tcp {
namespace {

// A client that leaves its replies unread this long is dropped.
constexpr int64_t kUnreadReplyMs = 5000;
// What a connection keeps of its outgoing buffer between replies; a
// larger one, left by a burst, goes back.
constexpr size_t kKeptOutgoingBytes = 1024;

// Where each read of a socket lands, one per event loop: the request loop
// takes every byte before the connection waits again, so connections
// need no read buffer of their own.
std::span<uint8_t> ReadRoom() {
  thread_local uint8_t room[4096];
  return room;
}

std::chrono::steady_clock::time_point SteadyTime(int64_t ms) {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket,
                       const ConnectionSettings& settings, std::string peer,
                       uint64_t id, EndHandler onEnd)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      settings_(settings),
      peer_(std::move(peer)),
      id_(id),
      onEnd_(std::move(onEnd)),
      framing_(settings.makeFraming()),
      lastRequestMs_(SteadyMilliseconds()) {}

void Connection::Start() {
  asio::co_spawn(socket_.get_executor(), Serve(shared_from_this()),
                 asio::detached);
}

void Connection::Close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->closed_) return;
    self->closed_ = true;
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
}

asio::awaitable<void> Connection::Serve(std::shared_ptr<Connection> self) {
  std::string why;
  try {
    why = co_await self->ServeConnection();
  } catch (const std::bad_alloc&) {
    why.clear();
  } catch (const std::exception& error) {
    try {
      why = std::string("dropped: ") + error.what();
    } catch (const std::bad_alloc&) {
      why.clear();
    }
  }
  self->CloseSocket();
  if (self->settings_.rules.traffic != nullptr) {
    self->settings_.rules.traffic->OnClose(self->id_);
  }
  self->onEnd_(*self, why);
}

asio::awaitable<std::string> Connection::ServeConnection() {
  if (settings_.rules.traffic != nullptr) {
    settings_.rules.traffic->OnOpen(id_, peer_);
  }
  boost::system::error_code error;
  socket_.non_blocking(true, error);
  if (error) co_return "dropped: " + error.message();
  if (settings_.tls == nullptr) {
    co_return co_await ServeRequests(
        socketBytes_, settings_.rules.PermissionsOf(std::nullopt));
  }
  tls_ = std::make_unique<TlsStream>(*settings_.tls, socketBytes_);
  if (std::string failed = co_await Handshake(); !failed.empty()) {
    co_return failed;
  }
  const CertificateRole role = tls_->PeerRole();
  const Permissions allowed = settings_.rules.PermissionsOf(role.Name());
  if (settings_.rules.traffic != nullptr) {
    settings_.rules.traffic->OnRole(id_, role.Name());
  }
  settings_.log.Line("client " + peer_ + ": " + tls_->Summary() + ", " +
                     (settings_.tls->AuthenticatesClients()
                          ? role.Describe()
                          : "not authenticated") +
                     ", permissions " + allowed.Text());
  co_return co_await ServeRequests(*tls_, allowed);
}

asio::awaitable<std::string> Connection::Handshake() {
  const int64_t deadlineMs =
      SteadyMilliseconds() + settings_.deadlines.requestDeadlineMs;
  for (;;) {
    std::string error;
    switch (tls_->Handshake(&error)) {
      // What the handshake still has to send goes out with the first
      // replies: the client's first request may have come with its last
      // handshake message, and it must be taken before this connection
      // waits on anything.
      case TlsStream::HandshakeStatus::kDone: co_return "";
      case TlsStream::HandshakeStatus::kFailed: {
        std::string ignored;  // the alert goes out if it can
        co_await Flush(&ignored);
        co_return error + "; closed";
      }
      case TlsStream::HandshakeStatus::kWantBytes: break;
    }
    std::string why;
    if (!co_await Flush(&why)) co_return why;
    Watch(Deadline::kHandshake, deadlineMs);
    if (!co_await ReceiveMore(&why)) co_return why;
  }
}

asio::awaitable<std::string> Connection::ServeRequests(ByteStream& stream,
                                                       Permissions allowed) {
  ClientSession session(settings_.gateway, settings_.rules, settings_.log,
                        peer_, allowed);
  const std::function<void()> onRequest = [this] {
    lastRequestMs_ = SteadyMilliseconds();
    servedOne_ = true;
  };
  for (;;) {
    const ServeProgress progress =
        ServeStream(stream, *framing_, session, onRequest);
    std::string why;
    const bool flushed = co_await Flush(&why);
    if (progress.ended) co_return progress.reason;
    if (!flushed) co_return why;
    WatchRequests(progress.tookFrame);
    if (!co_await ReceiveMore(&why)) co_return why;
  }
}

asio::awaitable<bool> Connection::ReceiveMore(std::string* why) {
  for (;;) {
    boost::system::error_code error;
    co_await socket_.async_wait(
        asio::ip::tcp::socket::wait_read,
        asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      *why = WaitEnded(error);
      co_return false;
    }
    const std::span<uint8_t> room = ReadRoom();
    const size_t count =
        socket_.read_some(asio::buffer(room.data(), room.size()), error);
    if (error == asio::error::would_block) continue;
    receivedMs_ = SteadyMilliseconds();
    if (error == asio::error::eof || error == asio::error::connection_reset) {
      socketBytes_.End();
      co_return true;
    }
    if (error) {
      *why = WaitEnded(error);
      co_return false;
    }
    socketBytes_.Hand(room.first(count));
    co_return true;
  }
}

asio::awaitable<bool> Connection::Flush(std::string* why) {
  std::vector<uint8_t>& outgoing = socketBytes_.Outgoing();
  size_t sent = 0;
  while (sent < outgoing.size()) {
    boost::system::error_code error;
    sent += socket_.write_some(
        asio::buffer(outgoing.data() + sent, outgoing.size() - sent), error);
    if (!error) continue;
    if (error != asio::error::would_block) {
      *why = closed_ || expired_ != Deadline::kNone ? WaitEnded(error)
                                                    : "connection closed";
      co_return false;
    }
    Watch(Deadline::kUnread, SteadyMilliseconds() + kUnreadReplyMs);
    co_await socket_.async_wait(
        asio::ip::tcp::socket::wait_write,
        asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      *why = WaitEnded(error);
      co_return false;
    }
  }
  outgoing.clear();
  if (outgoing.capacity() > kKeptOutgoingBytes) {
    std::vector<uint8_t>().swap(outgoing);
  }
  co_return true;
}

std::string Connection::WaitEnded(
    const boost::system::error_code& error) const {
  switch (expired_) {
    case Deadline::kIdle: return "no request within the idle timeout; closed";
    case Deadline::kRequest:
      return "request not whole within its deadline; dropped";
    case Deadline::kHandshake:
      return "TLS handshake not done within its deadline; closed";
    case Deadline::kUnread: return "replies left unread; dropped";
    case Deadline::kNone: break;
  }
  if (closed_) return "connection closed";
  return "dropped: " + error.message();
}

void Connection::WatchRequests(bool tookFrame) {
  const bool underWay = !framing_->Empty() || (tls_ && tls_->HoldsInput());
  if (!underWay) {
    requestStartMs_ = -1;
    const int idle = settings_.deadlines.idleTimeoutMs;
    Watch(Deadline::kIdle, idle > 0 ? SteadyMilliseconds() + idle : -1);
    return;
  }
  // A request's first bytes may have come with the last bytes of the one
  // before it.
  if (requestStartMs_ < 0 || tookFrame) requestStartMs_ = receivedMs_;
  Watch(Deadline::kRequest,
        requestStartMs_ + settings_.deadlines.requestDeadlineMs);
}

void Connection::Watch(Deadline kind, int64_t deadlineMs) {
  watching_ = kind;
  deadlineMs_ = deadlineMs;
  // A later deadline waits for the timer that is armed: when it fires, it
  // finds the deadline moved and waits again. So most requests, which move
  // the idle deadline on, cost the timer nothing.
  if (deadlineMs >= 0 && (armedMs_ < 0 || deadlineMs < armedMs_)) {
    ArmTimer(deadlineMs);
  }
}

void Connection::ArmTimer(int64_t deadlineMs) {
  armedMs_ = deadlineMs;
  timer_.expires_at(SteadyTime(deadlineMs));
  timer_.async_wait(
      [self = shared_from_this()](const boost::system::error_code& error) {
        self->OnTimer(error);
      });
}

void Connection::OnTimer(const boost::system::error_code& error) {
  if (error || closed_) return;  // re-armed, or the connection has ended
  armedMs_ = -1;
  if (deadlineMs_ < 0) return;
  if (SteadyMilliseconds() < deadlineMs_) {
    ArmTimer(deadlineMs_);
    return;
  }
  expired_ = watching_;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void Connection::CloseSocket() {
  closed_ = true;
  timer_.cancel();
  tls_.reset();  // its closing alert, when the stream is still sound
  std::vector<uint8_t>& outgoing = socketBytes_.Outgoing();
  boost::system::error_code ignored;
  if (!outgoing.empty() && socket_.is_open()) {
    socket_.write_some(asio::buffer(outgoing), ignored);
  }
  socket_.close(ignored);
}

}  // namespace modbus_server::tcp
