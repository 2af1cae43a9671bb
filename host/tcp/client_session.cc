#include "host/tcp/client_session.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/tcp/modbus_codes.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// The words of the request being served. A session serves one request at a
// time on its thread, so its thread's scratch will do: a connection that
// waits costs none of it.
std::span<uint16_t, kMaxRequestItems> Words() {
  thread_local uint16_t words[kMaxRequestItems];
  return std::span<uint16_t, kMaxRequestItems>(words);
}

// The address and count of the items that the request pdu names, as far
// as its function has them: (0, 0) for one without, and for a pdu too short
// to carry them.
std::pair<uint32_t, uint32_t> ItemsOf(std::span<const uint8_t> pdu) {
  switch (pdu[0]) {
    case function_code::kReadCoils:
    case function_code::kReadDiscreteInputs:
    case function_code::kReadHoldingRegisters:
    case function_code::kReadInputRegisters:
    case function_code::kWriteMultipleCoils:
    case function_code::kWriteMultipleRegisters:
    case function_code::kReadWriteMultipleRegisters:
      if (pdu.size() < 5) break;
      return {NetworkWordAt(&pdu[1]), NetworkWordAt(&pdu[3])};
    case function_code::kWriteSingleCoil:
    case function_code::kWriteSingleRegister:
    case function_code::kMaskWriteRegister:
      if (pdu.size() < 3) break;
      return {NetworkWordAt(&pdu[1]), 1};
    default: break;
  }
  return {0, 0};
}

}  // namespace

Permissions ServeRules::PermissionsOf(
    const std::optional<std::string>& role) const {
  Permissions granted = kReadWrite;
  if (!roles.empty()) {
    const auto found = role ? roles.find(*role) : roles.end();
    granted = found == roles.end() ? kNoPermissions : found->second;
  }
  if (readOnly) granted.write = false;
  return granted;
}

int ClientSession::Serve(const MbapHeader& header,
                         std::span<const uint8_t> frame, uint8_t* reply) {
  if (rules_.traffic == nullptr) return ServeFrame(header, frame, reply);
  const auto start = std::chrono::steady_clock::now();
  const int size = ServeFrame(header, frame, reply);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  Record(header, frame, reply, size,
         static_cast<uint32_t>(std::min<int64_t>(micros.count(), UINT32_MAX)));
  return size;
}

void ClientSession::Record(const MbapHeader& header,
                           std::span<const uint8_t> frame, const uint8_t* reply,
                           int replyBytes, uint32_t micros) {
  const std::span<const uint8_t> pdu =
      frame.subspan(kMbapHeaderBytes, header.length - 1);
  const auto [address, count] = ItemsOf(pdu);
  ServedRequest served{peer_, header.unit, pdu[0], address, count, 0, micros};
  // An exception reply is the header, the function code with its top bit
  // set and the exception code.
  if (replyBytes > kMbapHeaderBytes + 1 &&
      (reply[kMbapHeaderBytes] & 0x80) != 0) {
    served.exception = reply[kMbapHeaderBytes + 1];
  }
  rules_.traffic->OnRequest(served);
}

int ClientSession::ServeFrame(const MbapHeader& header,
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
  if (!allowed_.Cover(NeededFor(shape.functionCode))) {
    return Refuse(header, shape, exception_code::kIllegalFunction, reply,
                  "the connection's permissions: " + allowed_.Text());
  }
  if (const int size = ServeCompound(header, pdu, reply); size != 0) {
    return size;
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
  const ReadResult result = gateway_.Read(
      header.unit, shape.functionCode, shape.address, shape.quantity, Words());
  if (result != ReadResult::kWords) {
    return RefuseRead(header, shape, result, reply);
  }
  return IsBitFunction(shape.functionCode)
             ? BitsReply(header, shape.functionCode, Words().data(),
                         shape.quantity, reply)
             : RegistersReply(header, shape.functionCode, Words().data(),
                              shape.quantity, reply);
}

int ClientSession::ServeWrite(const MbapHeader& header,
                              std::span<const uint8_t> pdu,
                              const RequestShape& shape, uint8_t* reply) {
  const int count = DecodeWriteWords(pdu, shape, Words());
  gateway_.Write(header.unit, shape.functionCode, shape.address,
                 static_cast<uint16_t>(count), Words().data());
  return WriteReply(header, pdu, reply);
}

int ClientSession::ServeCompound(const MbapHeader& header,
                                 std::span<const uint8_t> pdu, uint8_t* reply) {
  RequestShape shape;
  shape.functionCode = pdu[0];
  switch (shape.functionCode) {
    case function_code::kReadWriteMultipleRegisters:
      return ServeReadWrite(header, pdu, reply);
    case function_code::kMaskWriteRegister:
      return ServeMaskWrite(header, pdu, reply);
    case function_code::kReportServerId:
      if (const uint8_t exception = ServerIdException(pdu); exception != 0) {
        return Refuse(header, shape, exception, reply);
      }
      return ServerIdReply(header, rules_.identity, reply);
    case function_code::kEncapsulatedInterface:
      return ServeDeviceId(header, pdu, reply);
    default: return 0;
  }
}

int ClientSession::ServeReadWrite(const MbapHeader& header,
                                  std::span<const uint8_t> pdu,
                                  uint8_t* reply) {
  const ReadWriteShape request = ReadWriteShapeOf(pdu);
  RequestShape shape{function_code::kReadWriteMultipleRegisters,
                     request.readAddress, request.readQuantity, 0};
  if (request.exception != 0) {
    return Refuse(header, shape, request.exception, reply);
  }
  uint16_t written[kMaxReadWriteWriteRegisters];
  DecodeReadWriteWords(pdu, request, written);
  const ReadResult result = gateway_.WriteThenRead(
      header.unit, request.writeAddress,
      std::span<const uint16_t>(written, request.writeQuantity),
      request.readAddress, request.readQuantity, Words());
  if (result != ReadResult::kWords) {
    return RefuseRead(header, shape, result, reply);
  }
  return RegistersReply(header, shape.functionCode, Words().data(),
                        request.readQuantity, reply);
}

int ClientSession::ServeMaskWrite(const MbapHeader& header,
                                  std::span<const uint8_t> pdu,
                                  uint8_t* reply) {
  const MaskWriteShape request = MaskWriteShapeOf(pdu);
  RequestShape shape{function_code::kMaskWriteRegister, request.address, 1, 0};
  if (request.exception != 0) {
    return Refuse(header, shape, request.exception, reply);
  }
  const ReadResult result =
      gateway_.ChangeRegister(header.unit, request.address, [&](uint16_t v) {
        return MaskedValue(v, request.andMask, request.orMask);
      });
  if (result != ReadResult::kWords) {
    return RefuseRead(header, shape, result, reply);
  }
  return PduReply(header, pdu, reply);
}

int ClientSession::ServeDeviceId(const MbapHeader& header,
                                 std::span<const uint8_t> pdu, uint8_t* reply) {
  const DeviceIdShape request = DeviceIdShapeOf(pdu);
  if (request.exception != 0) {
    RequestShape shape{function_code::kEncapsulatedInterface, 0, 0, 0};
    return Refuse(header, shape, request.exception, reply);
  }
  return DeviceIdReply(header, request, rules_.identity, reply);
}

int ClientSession::RefuseRead(const MbapHeader& header,
                              const RequestShape& shape, ReadResult result,
                              uint8_t* reply) {
  return Refuse(header, shape,
                result == ReadResult::kNoWords
                    ? exception_code::kGatewayTargetFailedToRespond
                    : exception_code::kServerDeviceFailure,
                reply);
}

int ClientSession::Refuse(const MbapHeader& header, const RequestShape& shape,
                          uint8_t exception, uint8_t* reply,
                          const std::string& why) {
  std::string request = "unit " + std::to_string(header.unit) + " function " +
                        std::to_string(shape.functionCode);
  if (exception != exception_code::kIllegalFunction) {
    request += " address " + std::to_string(shape.address) + " quantity " +
               std::to_string(shape.quantity);
  }
  Log("refused " + request + ": " + ExceptionName(exception) +
      (why.empty() ? "" : "; " + why));
  return ExceptionReply(header, shape.functionCode, exception, reply);
}

}  // namespace modbus_server::tcp
