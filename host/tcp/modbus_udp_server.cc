#include "host/tcp/modbus_udp_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <exception>

#include "host/tcp/asio_address.h"
#include "host/tcp/modbus_frame.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// Room for the longest frame and one byte more, which tells a datagram
// longer than any frame.
constexpr size_t kDatagramRoom = kMaxFrameBytes + 1;

}  // namespace

ModbusUdpServer::ModbusUdpServer(ModuleGateway& gateway,
                                 const ServeRules& rules, UdpOptions options,
                                 ServeLog& log, ListenerCounters& counters)
    : gateway_(gateway),
      rules_(rules),
      options_(std::move(options)),
      log_(log),
      counters_(counters),
      reply_(kMaxReplyBytes) {}

bool ModbusUdpServer::Listen(std::string* error) {
  if (!port::StartSockets(error)) return false;
  const asio::ip::udp::endpoint endpoint(AsioAddress(options_.bindAddress),
                                         options_.port);
  boost::system::error_code failed;
  socket_.open(endpoint.protocol(), failed);
  if (!failed && options_.bindAddress.v6) {
    socket_.set_option(asio::ip::v6_only(true), failed);
  }
  if (!failed) socket_.bind(endpoint, failed);
  if (!failed) socket_.non_blocking(true, failed);
  if (failed) {
    *error = "cannot listen for UDP on " +
             port::EndpointText(options_.bindAddress, options_.port) + ": " +
             failed.message();
    return false;
  }
  boundPort_ = socket_.local_endpoint(failed).port();
  return true;
}

std::string ModbusUdpServer::ListeningOn() const {
  MODBUS_SERVER_REQUIRE(boundPort_ != 0);
  return port::EndpointText(options_.bindAddress, boundPort_);
}

void ModbusUdpServer::Run() {
  MODBUS_SERVER_REQUIRE(socket_.is_open());
  asio::co_spawn(loop_, ServeDatagrams(), asio::detached);
  for (;;) {
    try {
      loop_.run();
      return;
    } catch (const std::exception& failed) {
      log_.Line(std::string("UDP: ") + failed.what());
    }
  }
}

void ModbusUdpServer::Stop() {
  asio::post(loop_, [this] {
    boost::system::error_code ignored;
    socket_.close(ignored);
  });
}

asio::awaitable<void> ModbusUdpServer::ServeDatagrams() {
  uint8_t datagram[kDatagramRoom];
  for (;;) {
    asio::ip::udp::endpoint sender;
    boost::system::error_code error;
    const size_t size = co_await socket_.async_receive_from(
        asio::buffer(datagram), sender,
        asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !socket_.is_open()) {
      co_return;
    }
    // A datagram bigger than the room, which Windows reports as an error,
    // and an ICMP "port unreachable" for an earlier reply, which it reports
    // on the next receive: neither ends the listener.
    if (error && error != asio::error::message_size) continue;
    const std::span<const uint8_t> reply =
        Answer(std::span<const uint8_t>(datagram, error ? kDatagramRoom : size),
               sender);
    if (!reply.empty()) {
      socket_.send_to(asio::buffer(reply.data(), reply.size()), sender, 0,
                      error);
    }
  }
}

std::span<const uint8_t> ModbusUdpServer::Answer(
    std::span<const uint8_t> datagram, const asio::ip::udp::endpoint& sender) {
  const port::Peer peer = PeerOf(sender.address(), sender.port());
  if (!AllowedBy(options_.allowed, peer.address)) {
    ++counters_.refused;
    return {};
  }
  if (datagram.size() < kMbapHeaderBytes) {
    ++counters_.brokenFrames;
    return {};
  }
  const MbapHeader header = ParseMbapHeader(datagram);
  if (!header.IsModbus() ||
      datagram.size() != static_cast<size_t>(header.FrameBytes())) {
    ++counters_.brokenFrames;
    return {};
  }
  ClientSession session(gateway_, rules_, log_,
                        port::EndpointText(peer.address, peer.port) + " (UDP)",
                        rules_.PermissionsOf(std::nullopt));
  const int size = session.Serve(header, datagram, reply_.data());
  if (size == 0) return {};
  ++counters_.served;
  return std::span<const uint8_t>(reply_.data(), static_cast<size_t>(size));
}

}  // namespace modbus_server::tcp
