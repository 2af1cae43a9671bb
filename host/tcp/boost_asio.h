// Boost.Asio's coroutines, as the front end's connections and listener
// are written in them, and the short name asio for boost::asio.

#ifndef MODBUS_SERVER_HOST_TCP_BOOST_ASIO_H_
#define MODBUS_SERVER_HOST_TCP_BOOST_ASIO_H_

#include <utility>

// After <utility>: Boost 1.74's awaitable.hpp uses std::exchange without
// including it.
#include <boost/asio/awaitable.hpp>

namespace modbus_server::tcp {

namespace asio = boost::asio;

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_BOOST_ASIO_H_
