// The request loop of one connection, whatever carries it: the whole
// frames that have come on the stream, each served through the session and
// its reply sent back, until the stream has no whole frame more, ends, or
// the session closes the connection. It never waits: the connection calls
// it again when more bytes have come.

#ifndef MODBUS_SERVER_HOST_TCP_STREAM_SERVING_H_
#define MODBUS_SERVER_HOST_TCP_STREAM_SERVING_H_

#include <functional>
#include <string>

#include "host/tcp/byte_stream.h"
#include "host/tcp/client_session.h"
#include "host/tcp/stream_framing.h"

namespace modbus_server::tcp {

struct ServeProgress {
  bool ended = false;      // the connection must close
  std::string reason;      // why, for the log, when ended
  bool tookFrame = false;  // at least one whole request came
};

// Serves the requests that stream holds, with framing holding a request's
// bytes from one call to the next. onRequest runs as each whole request
// arrives, before it is served.
ServeProgress ServeStream(ByteStream& stream, StreamFraming& framing,
                          ClientSession& session,
                          const std::function<void()>& onRequest);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_STREAM_SERVING_H_
