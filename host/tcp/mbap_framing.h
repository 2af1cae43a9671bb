// Modbus TCP's framing of a connection: requests delimited by their MBAP
// header, every one answered, and a header that is not Modbus, or a
// request that the session will not answer, closes the connection.

#ifndef MODBUS_SERVER_HOST_TCP_MBAP_FRAMING_H_
#define MODBUS_SERVER_HOST_TCP_MBAP_FRAMING_H_

#include <memory>

#include "host/tcp/frame_buffer.h"
#include "host/tcp/listener_counters.h"
#include "host/tcp/stream_framing.h"

namespace modbus_server::tcp {

class MbapFraming : public StreamFraming {
 public:
  // counters, when not nullptr, count the requests served; they must
  // outlive the framing.
  explicit MbapFraming(ListenerCounters* counters) : counters_(counters) {}

  Taken Take(std::string* why) override;
  Answer Serve(ClientSession& session, uint8_t* reply, int* replyBytes,
               std::string* why) override;
  std::span<uint8_t> Room() override { return buffer_.Room(); }
  void Received(int count) override { buffer_.Received(count); }
  bool Empty() const override { return buffer_.Empty(); }

 private:
  FrameBuffer buffer_;
  ListenerCounters* const counters_;
  // The request taken last, in buffer_.
  MbapHeader header_;
  std::span<const uint8_t> frame_;
};

// Makes MbapFramings that count into counters (nullptr: none).
MakeStreamFraming MbapFramings(ListenerCounters* counters);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MBAP_FRAMING_H_
