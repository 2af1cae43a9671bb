// The request loop of one connection, whatever carries it: frames from the
// stream, each served through the session and its reply sent back, until
// the stream ends, a deadline passes or the session closes the connection.

#ifndef MODBUS_SERVER_HOST_TCP_STREAM_SERVING_H_
#define MODBUS_SERVER_HOST_TCP_STREAM_SERVING_H_

#include <functional>
#include <string>

#include "host/tcp/byte_stream.h"
#include "host/tcp/client_session.h"
#include "host/tcp/frame_reader.h"

namespace modbus_server::tcp {

// Serves requests from stream until the connection ends and returns why,
// for the log. onRequest runs as each whole request arrives, before it is
// served.
std::string ServeStream(ByteStream& stream, ClientSession& session,
                        const FrameDeadlines& deadlines,
                        const std::function<void()>& onRequest);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_STREAM_SERVING_H_
