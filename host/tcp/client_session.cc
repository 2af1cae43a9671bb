#include "host/tcp/client_session.h"

#include "host/tcp/modbus_codes.h"
#include "util/contract.h"

namespace modbus_server::tcp {

int ClientSession::Serve(const MbapHeader& header,
                         std::span<const uint8_t> frame, uint8_t* reply) {
  MODBUS_SERVER_REQUIRE(header.IsModbus());
  MODBUS_SERVER_REQUIRE(frame.size() ==
                        static_cast<size_t>(header.FrameBytes()));
  const std::span<const uint8_t> pdu =
      frame.subspan(kMbapHeaderBytes, header.length - 1);
  RequestShape shape;
  shape.functionCode = pdu[0];
  // Codes from 0x80 up mark exception replies: a request that carries one
  // is no Modbus request, and an exception reply to it would read as one.
  if (shape.functionCode & 0x80) {
    Log("function code " + std::to_string(shape.functionCode) +
        " is no request; closing");
    return 0;
  }
  if (!IsServedFunction(shape.functionCode)) {
    return Refuse(header, shape, exception_code::kIllegalFunction, reply);
  }
  shape = ShapeOf(pdu);
  if (shape.exception != 0) {
    return Refuse(header, shape, shape.exception, reply);
  }
  return IsReadFunction(shape.functionCode)
             ? ServeRead(header, shape, reply)
             : ServeWrite(header, pdu, shape, reply);
}

int ClientSession::ServeRead(const MbapHeader& header,
                             const RequestShape& shape, uint8_t* reply) {
  switch (gateway_.Read(header.unit, shape.functionCode, shape.address,
                        shape.quantity, words_)) {
    case ReadResult::kNoWords:
      return Refuse(header, shape,
                    exception_code::kGatewayTargetFailedToRespond, reply);
    case ReadResult::kWrongCount:
      return Refuse(header, shape, exception_code::kServerDeviceFailure, reply);
    case ReadResult::kWords: break;
  }
  return IsBitFunction(shape.functionCode)
             ? BitsReply(header, shape.functionCode, words_, shape.quantity,
                         reply)
             : RegistersReply(header, shape.functionCode, words_,
                              shape.quantity, reply);
}

int ClientSession::ServeWrite(const MbapHeader& header,
                              std::span<const uint8_t> pdu,
                              const RequestShape& shape, uint8_t* reply) {
  const int count = DecodeWriteWords(pdu, shape, words_);
  gateway_.Write(header.unit, shape.functionCode, shape.address,
                 static_cast<uint16_t>(count), words_);
  return WriteReply(header, pdu, reply);
}

int ClientSession::Refuse(const MbapHeader& header, const RequestShape& shape,
                          uint8_t exception, uint8_t* reply) {
  std::string request = "unit " + std::to_string(header.unit) + " function " +
                        std::to_string(shape.functionCode);
  if (exception != exception_code::kIllegalFunction) {
    request += " address " + std::to_string(shape.address) + " quantity " +
               std::to_string(shape.quantity);
  }
  Log("refused " + request + ": " + ExceptionName(exception));
  return ExceptionReply(header, shape.functionCode, exception, reply);
}

}  // namespace modbus_server::tcp
