#include "host/tcp/mbap_framing.h"

namespace modbus_server::tcp {
namespace {

std::string NotModbusReason(const MbapHeader& header) {
  if (header.protocol != 0) {
    return "protocol identifier " + std::to_string(header.protocol) +
           " is not Modbus; closing";
  }
  return "length field " + std::to_string(header.length) +
         " is not Modbus; closing";
}

}  // namespace

StreamFraming::Taken MbapFraming::Take(std::string* why) {
  switch (buffer_.Take(&header_, &frame_)) {
    case FrameBuffer::Result::kNeedBytes: return Taken::kNeedBytes;
    case FrameBuffer::Result::kNotModbus:
      *why = NotModbusReason(header_);
      return Taken::kEnd;
    case FrameBuffer::Result::kFrame: break;
  }
  return Taken::kRequest;
}

StreamFraming::Answer MbapFraming::Serve(ClientSession& session, uint8_t* reply,
                                         int* replyBytes, std::string* why) {
  *replyBytes = session.Serve(header_, frame_, reply);
  if (*replyBytes == 0) {
    *why = "connection closed by the server";
    return Answer::kClose;
  }
  if (counters_ != nullptr) ++counters_->served;
  return Answer::kReply;
}

MakeStreamFraming MbapFramings(ListenerCounters* counters) {
  return [counters] { return std::make_unique<MbapFraming>(counters); };
}

}  // namespace modbus_server::tcp
