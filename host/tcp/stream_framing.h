// How a connection's byte stream divides into requests, and how each is
// served and answered: MBAP frames for Modbus TCP (mbap_framing.h), RTU
// frames with their CRC for RTU over TCP (rtu_stream_framing.h). The
// request loop (stream_serving.h) and the connection know only this.

#ifndef MODBUS_SERVER_HOST_TCP_STREAM_FRAMING_H_
#define MODBUS_SERVER_HOST_TCP_STREAM_FRAMING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/tcp/client_session.h"
#include "host/tcp/modbus_frame.h"

namespace modbus_server::tcp {

// The longest reply frame of any stream framing: an MBAP header or an RTU
// address and CRC around the longest reply PDU.
inline constexpr int kMaxStreamReplyBytes = kMaxReplyBytes;

class StreamFraming {
 public:
  enum class Taken {
    kRequest,    // a whole request, for Serve
    kNeedBytes,  // no whole request is held
    kEnd,        // the connection must close
  };
  enum class Answer {
    kReply,    // the reply is to be sent
    kNoReply,  // served, or dropped, without a reply
    kClose,    // no reply, and the connection must close
  };

  virtual ~StreamFraming() = default;

  // Takes the next whole request out of the bytes held. On kEnd, sets
  // *why for the log.
  virtual Taken Take(std::string* why) = 0;
  // Serves the request taken last through session. On kReply, writes its
  // reply frame into reply, which has room for kMaxStreamReplyBytes, and
  // sets *replyBytes; on kClose, sets *why.
  // REQUIRES: the last Take returned kRequest, and it has not been served.
  virtual Answer Serve(ClientSession& session, uint8_t* reply, int* replyBytes,
                       std::string* why) = 0;
  // Where the next bytes received go. Receive at most Room().size() bytes
  // there and then tell Received how many. Never empty while ServeNext
  // wants bytes.
  virtual std::span<uint8_t> Room() = 0;
  // REQUIRES: 0 < count <= Room().size().
  virtual void Received(int count) = 0;
  // True when it holds no byte of a request not yet served.
  virtual bool Empty() const = 0;
};

// Makes the framing of one connection.
using MakeStreamFraming = std::function<std::unique_ptr<StreamFraming>()>;

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_STREAM_FRAMING_H_
