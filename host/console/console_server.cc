/*
 * Runs coroutines on one io_context: one accepts connections, one per admitted connection reads
 * requests and writes the answers, and one broadcasts. A session whose request opens the event
 * stream stays in StreamEvents until that stream ends. Broadcast hands its events to Send, which
 * appends them to the streams' buffers and wakes the streams to write. The session count, the
 * stream list and the buffers have no lock, because only the thread that runs the io_context
 * touches them. Listen comes before Start, which needs the bound acceptor.
 */
#include "host/console/console_server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <list>
#include <utility>

namespace modbus_server::console {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using net::awaitable;
using Socket = net::ip::tcp::socket;
using Acceptor = net::ip::tcp::acceptor;
using Endpoint = net::ip::tcp::endpoint;
using boost::system::error_code;

// What an event stream has not sent yet, and the timer that wakes it.
struct EventStream {
  explicit EventStream(net::io_context& io) : wake(io) {}
  std::string pending;
  net::steady_timer wake;
  // Set by Send once an event did not fit; the stream then ends rather than go on with a gap.
  bool overflowed = false;
};

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lowered;
}

ApiRequest ApiRequestOf(const http::request<http::string_body>& request) {
  ApiRequest api;
  api.method = std::string(request.method_string());
  api.target = std::string(request.target());
  for (const auto& field : request) {
    // A header that comes twice keeps its last value, since the assignment overwrites.
    api.headers[Lowered(std::string_view(field.name_string().data(),
                                         field.name_string().size()))] =
        std::string(field.value());
  }
  api.body = request.body();
  return api;
}

http::response<http::string_body> HttpResponseOf(const ApiResponse& api,
                                                 unsigned version,
                                                 bool keepAlive) {
  http::response<http::string_body> response{
      static_cast<http::status>(api.status), version};
  // insert adds a field beside one of the same name, where set would replace it, so a response can
  // repeat a header.
  for (const auto& [name, value] : api.headers) response.insert(name, value);
  response.body() = api.body;
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

ApiResponse TooLarge() {
  return {413,
          {{"Content-Type", "application/json"}},
          R"({"error":"body too large"})",
          false};
}

}  // namespace

struct ConsoleServer::Loop {
  Loop(ConsoleApi& api, tcp::WrittenParts& written)
      : api(api), written(written), acceptor(io) {}

  awaitable<void> Accept();
  awaitable<void> Session(Socket socket);
  awaitable<void> StreamEvents(boost::beast::tcp_stream& stream,
                               unsigned version);
  awaitable<void> Broadcast();
  void Send(const std::string& event);

  ConsoleApi& api;
  tcp::WrittenParts& written;
  net::io_context io{1};
  Acceptor acceptor;
  std::string url;
  size_t sessions = 0;
  std::list<std::shared_ptr<EventStream>> streams;
};

awaitable<void> ConsoleServer::Loop::Accept() {
  for (;;) {
    error_code error;
    Socket socket = co_await acceptor.async_accept(
        net::redirect_error(net::use_awaitable, error));
    if (error == net::error::operation_aborted) co_return;
    // A socket that is not passed on closes at the end of this pass, so a connection above the
    // limit gets no answer. A failed accept does not end the loop.
    if (error || sessions >= kMostSessions) continue;
    net::co_spawn(io, Session(std::move(socket)), net::detached);
  }
}

awaitable<void> ConsoleServer::Loop::Session(Socket socket) {
  ++sessions;
  boost::beast::tcp_stream stream(std::move(socket));
  // Outlives the parsers, which serve one request each: a read can take in bytes of the next
  // request, and the next pass parses them from here.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMostHeaderBytes);
    parser.body_limit(kMostBodyBytes);
    stream.expires_after(kIoTimeout);
    error_code error;
    co_await http::async_read(stream, buffer, parser,
                              net::redirect_error(net::use_awaitable, error));
    if (error == http::error::body_limit) {
      // The rest of the body is still unread, so the connection cannot carry another request. 11
      // stands for HTTP/1.1.
      auto response = HttpResponseOf(TooLarge(), 11, false);
      co_await http::async_write(
          stream, response, net::redirect_error(net::use_awaitable, error));
      break;
    }
    if (error) break;
    const http::request<http::string_body>& request = parser.get();
    // Runs on the loop's thread, so the other connections and the events wait until it returns.
    ApiResponse api = this->api.Handle(ApiRequestOf(request));
    if (api.eventStream) {
      co_await StreamEvents(stream, request.version());
      break;
    }
    auto response =
        HttpResponseOf(api, request.version(), request.keep_alive());
    co_await http::async_write(stream, response,
                               net::redirect_error(net::use_awaitable, error));
    if (error || !response.keep_alive()) break;
  }
  error_code ignored;
  stream.socket().shutdown(Socket::shutdown_both, ignored);
  --sessions;
}

awaitable<void> ConsoleServer::Loop::StreamEvents(
    boost::beast::tcp_stream& stream, unsigned version) {
  error_code error;
  if (streams.size() >= kMostEventStreams) {
    auto response = HttpResponseOf({503,
                                    {{"Content-Type", "application/json"}},
                                    R"({"error":"too many event streams"})",
                                    false},
                                   version, false);
    co_await http::async_write(stream, response,
                               net::redirect_error(net::use_awaitable, error));
    co_return;
  }
  http::response<http::empty_body> header{http::status::ok, version};
  header.set(http::field::content_type, "text/event-stream");
  header.set(http::field::cache_control, "no-store");
  header.set("X-Content-Type-Options", "nosniff");
  // The header gives no length for the body: the stream is open-ended, and closing the connection
  // ends it.
  header.keep_alive(false);
  http::response_serializer<http::empty_body> serializer{header};
  stream.expires_after(kIoTimeout);
  co_await http::async_write_header(
      stream, serializer, net::redirect_error(net::use_awaitable, error));
  if (error) co_return;
  const auto events = std::make_shared<EventStream>(io);
  streams.push_back(events);
  // A list iterator stays valid while other streams join and leave, so it can still erase this
  // entry at the end.
  const auto self = std::prev(streams.end());
  while (!events->overflowed) {
    if (events->pending.empty()) {
      // The timer does not expire by itself: Send's cancel ends the wait, with an error that is
      // expected and so not examined. No event can slip in between the check of pending and the
      // wait, because the thread runs nothing else until co_await suspends.
      events->wake.expires_at(net::steady_timer::time_point::max());
      co_await events->wake.async_wait(
          net::redirect_error(net::use_awaitable, error));
      continue;
    }
    // Takes the whole batch and leaves pending empty for what Send adds during the write; out has
    // to live until the write completes.
    const std::string out = std::exchange(events->pending, {});
    stream.expires_after(kIoTimeout);
    co_await net::async_write(stream, net::buffer(out),
                              net::redirect_error(net::use_awaitable, error));
    if (error) break;
  }
  streams.erase(self);
}

void ConsoleServer::Loop::Send(const std::string& event) {
  for (const std::shared_ptr<EventStream>& stream : streams) {
    // An event goes in whole or not at all: with 262,000 bytes waiting, one of 144 bytes still
    // fits (262,144) and one of 145 ends the stream.
    if (stream->pending.size() + event.size() > kMostQueuedEventBytes) {
      stream->overflowed = true;
    } else {
      stream->pending += event;
    }
    // cancel only queues the waiter's resumption, so no stream leaves the list during this loop. A
    // stream that is busy writing has no wait to cancel and finds the event in pending afterwards.
    stream->wake.cancel();
  }
}

awaitable<void> ConsoleServer::Loop::Broadcast() {
  net::steady_timer timer(io);
  auto next = std::chrono::steady_clock::now();
  auto nextTick = next + std::chrono::seconds(1);
  for (;;) {
    // Steps from the planned time, not the current one, so delays do not add up. As nextTick
    // starts one second after the same instant, the tenth pass, at 1000 ms, sends the first tick.
    next += kChangeInterval;
    timer.expires_at(next);
    error_code error;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, error));
    if (error) co_return;
    for (const tcp::TableRanges& table : written.TakeChanges()) {
      for (const tcp::WordRange& range : table.ranges) {
        Send(ConsoleApi::ChangedEvent(table.unit, table.table, range));
      }
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      nextTick += std::chrono::seconds(1);
      Send(ConsoleApi::TickEvent(tcp::WallMilliseconds()));
    }
  }
}

ConsoleServer::ConsoleServer(ConsoleApi& api, tcp::WrittenParts& written)
    : loop_(std::make_unique<Loop>(api, written)) {}

// Destroying thread_ while it is still joinable would call std::terminate.
ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::Listen(const std::string& address, uint16_t port,
                           std::string* error) {
  error_code code;
  const net::ip::address ip = net::ip::make_address(address, code);
  if (code) {
    *error = "console address " + address + ": " + code.message();
    return false;
  }
  const Endpoint endpoint(ip, port);
  Acceptor& acceptor = loop_->acceptor;
  acceptor.open(endpoint.protocol(), code);
  // Each step runs only when those before it succeeded, so code keeps the first failure.
  if (!code) acceptor.set_option(net::socket_base::reuse_address(true), code);
  if (!code) acceptor.bind(endpoint, code);
  if (!code) acceptor.listen(net::socket_base::max_listen_connections, code);
  if (code) {
    *error = "console on " + address + ":" + std::to_string(port) + ": " +
             code.message();
    return false;
  }
  // For port 0 the system chooses, so the real port has to come from the socket.
  const uint16_t bound = acceptor.local_endpoint().port();
  const std::string host =
      ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
  const std::string origin = "http://" + host + ":" + std::to_string(bound);
  std::vector<std::string> origins{origin};
  // A browser that opened the page as localhost sends that name as its origin, not the address.
  if (ip.is_loopback()) {
    origins.push_back("http://localhost:" + std::to_string(bound));
  }
  loop_->api.SetOwnOrigins(std::move(origins));
  loop_->url = origin + "/";
  return true;
}

std::string ConsoleServer::Url() const { return loop_->url; }

void ConsoleServer::Start() {
  // Both are spawned before the thread starts, since run would return at once if it found no work.
  net::co_spawn(loop_->io, loop_->Accept(), net::detached);
  net::co_spawn(loop_->io, loop_->Broadcast(), net::detached);
  thread_ = std::thread([this] { loop_->io.run(); });
}

void ConsoleServer::Stop() {
  loop_->io.stop();
  // The check lets Stop run twice, or without Start, as when the destructor follows an explicit
  // Stop.
  if (thread_.joinable()) thread_.join();
}

}  // namespace modbus_server::console
