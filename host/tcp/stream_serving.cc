/*
 * Drives one connection by asking the framing for a request first and reading the stream only when
 * it holds no whole one. Each reply is sent before the next request is taken, so replies keep the
 * order of the requests.
 */
#include "host/tcp/stream_serving.h"

namespace modbus_server::tcp {
namespace {

ServeProgress Ended(std::string reason, bool tookFrame) {
  return {.ended = true, .reason = std::move(reason), .tookFrame = tookFrame};
}

}  // namespace

ServeProgress ServeStream(ByteStream& stream, StreamFraming& framing,
                          ClientSession& session,
                          const std::function<void()>& onRequest) {
  bool tookFrame = false;
  uint8_t reply[kMaxStreamReplyBytes];
  for (;;) {
    std::string why;
    switch (framing.Take(&why)) {
      case StreamFraming::Taken::kEnd: return Ended(std::move(why), tookFrame);
      // Two requests that arrive in one read are both served before the stream is read again; the
      // next read then finds nothing and returns with tookFrame true.
      case StreamFraming::Taken::kNeedBytes: {
        size_t received = 0;
        switch (stream.Receive(framing.Room(), &received)) {
          case StreamStatus::kBytes:
            framing.Received(static_cast<int>(received));
            continue;
          // The one return that leaves the connection open; a partial request stays in framing for
          // the next call.
          case StreamStatus::kWouldBlock:
            return {.ended = false, .reason = {}, .tookFrame = tookFrame};
          case StreamStatus::kClosed:
            return Ended("connection closed", tookFrame);
          case StreamStatus::kError:
            return Ended("dropped: " + stream.LastError(), tookFrame);
        }
        continue;
      }
      case StreamFraming::Taken::kRequest: break;
    }
    // Set before serving, so a request that ends the connection still counts as one that came.
    tookFrame = true;
    onRequest();
    int size = 0;
    switch (framing.Serve(session, reply, &size, &why)) {
      case StreamFraming::Answer::kClose: return Ended(std::move(why), true);
      case StreamFraming::Answer::kNoReply: continue;
      case StreamFraming::Answer::kReply: break;
    }
    if (stream.Send({reply, static_cast<size_t>(size)}) != SendResult::kSent) {
      return Ended("connection closed", true);
    }
  }
}

}  // namespace modbus_server::tcp
