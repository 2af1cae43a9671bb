/*
 * Turns each Modbus request PDU of one client into its reply PDU, asking the gateway for the data
 * and refusing what the rules or the request's form do not allow. Serve takes the MBAP header off
 * and puts one on the reply, ServePdu times and records the exchange, and ServeRequest picks the
 * handler. A size of 0 from ServeRequest travels up unchanged as the sign that nothing is to be
 * sent. Words read through the gateway reach the reply builders in one scratch array per thread,
 * so a reply must be built before that thread serves another request.
 */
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
      // Function code, address and quantity take 5 bytes. For FC 23 these are the read half's, so
      // the record does not show the range written.
      if (pdu.size() < 5) break;
      return {NetworkWordAt(&pdu[1]), NetworkWordAt(&pdu[3])};
    case function_code::kWriteSingleCoil:
    case function_code::kWriteSingleRegister:
    case function_code::kMaskWriteRegister:
      if (pdu.size() < 3) break;
      // What follows the address here is a value or a mask, not a quantity, so the count is fixed
      // at 1.
      return {NetworkWordAt(&pdu[1]), 1};
    default: break;
  }
  return {0, 0};
}

}  // namespace

// An empty roles map means that roles are not in use, and everyone starts with read and write.
// Once the map has an entry, an absent or unlisted role gets nothing. readOnly is applied last, so
// it takes the write permission even from a role that was granted it.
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

// The header's length counts the unit identifier as well as the PDU, hence the - 1: length 6 means
// a PDU of 5 bytes. The reply PDU is written first, behind a gap left for the header, because the
// header needs the PDU's size.
int ClientSession::Serve(const MbapHeader& header,
                         std::span<const uint8_t> frame, uint8_t* reply) {
  MODBUS_SERVER_REQUIRE(header.IsModbus());
  MODBUS_SERVER_REQUIRE(frame.size() ==
                        static_cast<size_t>(header.FrameBytes()));
  const int pduBytes =
      ServePdu(header.unit, frame.subspan(kMbapHeaderBytes, header.length - 1),
               reply + kMbapHeaderBytes);
  return pduBytes == 0 ? 0 : MbapReply(header, pduBytes, reply);
}

// Without a traffic record the clock is not read at all. With one, refused requests and those
// without a reply are recorded too.
int ClientSession::ServePdu(uint8_t unit, std::span<const uint8_t> pdu,
                            uint8_t* reply) {
  MODBUS_SERVER_REQUIRE(!pdu.empty());
  if (rules_.traffic == nullptr) return ServeRequest(unit, pdu, reply);
  const auto start = std::chrono::steady_clock::now();
  const int size = ServeRequest(unit, pdu, reply);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // Capped, not truncated: a time over UINT32_MAX microseconds, about 71 minutes, would otherwise
  // wrap to a small number.
  Record(unit, pdu, reply, size,
         static_cast<uint32_t>(std::min<int64_t>(micros.count(), UINT32_MAX)));
  return size;
}

void ClientSession::Record(uint8_t unit, std::span<const uint8_t> pdu,
                           const uint8_t* reply, int replyBytes,
                           uint32_t micros) {
  const auto [address, count] = ItemsOf(pdu);
  // The exception starts as 0, meaning none. With a replyBytes of 0 the test below stops before it
  // reads reply, which then holds nothing for this request.
  ServedRequest served{peer_, unit, pdu[0], address, count, 0, micros};
  // An exception reply is the function code with its top bit set and the
  // exception code.
  if (replyBytes > 1 && (reply[0] & 0x80) != 0) served.exception = reply[1];
  rules_.traffic->OnRequest(served);
}

// The checks run from the function code inward: exception bit, permissions, compound functions,
// served functions, then the PDU's fields. So a client without the permission is refused before
// its address and quantity are looked at.
int ClientSession::ServeRequest(uint8_t unit, std::span<const uint8_t> pdu,
                                uint8_t* reply) {
  RequestShape shape;
  shape.functionCode = pdu[0];
  // Codes from 0x80 up mark exception replies: a request that carries one
  // is no Modbus request, and an exception reply to it would read as one.
  if (shape.functionCode & 0x80) {
    Log("function code " + std::to_string(shape.functionCode) +
        " is no request; no reply");
    return 0;
  }
  if (!allowed_.Cover(NeededFor(shape.functionCode))) {
    return Refuse(unit, shape, exception_code::kIllegalFunction, reply,
                  "the connection's permissions: " + allowed_.Text());
  }
  // Here 0 means only that the code is not a compound one. A compound request that is refused
  // returns the size of its exception reply, so it ends here as well.
  if (const int size = ServeCompound(unit, pdu, reply); size != 0) {
    return size;
  }
  if (!IsServedFunction(shape.functionCode)) {
    return Refuse(unit, shape, exception_code::kIllegalFunction, reply);
  }
  // Until now shape held just the function code; this fills in the address and quantity that the
  // handlers and the refusal log use.
  shape = ShapeOf(pdu);
  if (shape.exception != 0) {
    return Refuse(unit, shape, shape.exception, reply);
  }
  return IsReadFunction(shape.functionCode)
             ? ServeRead(unit, shape, reply)
             : ServeWrite(unit, pdu, shape, reply);
}

int ClientSession::ServeRead(uint8_t unit, const RequestShape& shape,
                             uint8_t* reply) {
  const ReadResult result = gateway_.Read(
      unit, shape.functionCode, shape.address, shape.quantity, Words());
  if (result != ReadResult::kWords) {
    return RefuseRead(unit, shape, result, reply);
  }
  // Words() gives the same array on each call within a thread, so this reads what the gateway has
  // just filled in.
  return IsBitFunction(shape.functionCode)
             ? BitsReply(shape.functionCode, Words().data(), shape.quantity,
                         reply)
             : RegistersReply(shape.functionCode, Words().data(),
                              shape.quantity, reply);
}

int ClientSession::ServeWrite(uint8_t unit, std::span<const uint8_t> pdu,
                              const RequestShape& shape, uint8_t* reply) {
  const int count = DecodeWriteWords(pdu, shape, Words());
  gateway_.Write(unit, shape.functionCode, shape.address,
                 static_cast<uint16_t>(count), Words().data());
  // Built from the request PDU, not from the decoded words.
  return WriteReply(pdu, reply);
}

int ClientSession::ServeCompound(uint8_t unit, std::span<const uint8_t> pdu,
                                 uint8_t* reply) {
  RequestShape shape;
  shape.functionCode = pdu[0];
  switch (shape.functionCode) {
    case function_code::kReadWriteMultipleRegisters:
      return ServeReadWrite(unit, pdu, reply);
    case function_code::kMaskWriteRegister:
      return ServeMaskWrite(unit, pdu, reply);
    case function_code::kReportServerId:
      // A plain 0 from ServerIdException means that the request is well formed, unlike the 0 that
      // this method itself returns for codes it does not handle.
      if (const uint8_t exception = ServerIdException(pdu); exception != 0) {
        return Refuse(unit, shape, exception, reply);
      }
      return ServerIdReply(unit, rules_.identity, reply);
    case function_code::kEncapsulatedInterface:
      return ServeDeviceId(unit, pdu, reply);
    default: return 0;
  }
}

int ClientSession::ServeReadWrite(uint8_t unit, std::span<const uint8_t> pdu,
                                  uint8_t* reply) {
  const ReadWriteShape request = ReadWriteShapeOf(pdu);
  // Carries the read half only, for the reply and the log. When the write range is the cause of a
  // refusal, the log line still names the read range.
  RequestShape shape{function_code::kReadWriteMultipleRegisters,
                     request.readAddress, request.readQuantity, 0};
  if (request.exception != 0) {
    return Refuse(unit, shape, request.exception, reply);
  }
  // The values to write need an array of their own, because Words() receives the read half during
  // the same gateway call.
  uint16_t written[kMaxReadWriteWriteRegisters];
  DecodeReadWriteWords(pdu, request, written);
  const ReadResult result = gateway_.WriteThenRead(
      unit, request.writeAddress,
      std::span<const uint16_t>(written, request.writeQuantity),
      request.readAddress, request.readQuantity, Words());
  if (result != ReadResult::kWords) {
    return RefuseRead(unit, shape, result, reply);
  }
  return RegistersReply(shape.functionCode, Words().data(),
                        request.readQuantity, reply);
}

int ClientSession::ServeMaskWrite(uint8_t unit, std::span<const uint8_t> pdu,
                                  uint8_t* reply) {
  const MaskWriteShape request = MaskWriteShapeOf(pdu);
  RequestShape shape{function_code::kMaskWriteRegister, request.address, 1, 0};
  if (request.exception != 0) {
    return Refuse(unit, shape, request.exception, reply);
  }
  // The new value depends on the current one, so the gateway is handed a function instead of a
  // value. The lambda holds request by reference and must not be called after ChangeRegister
  // returns.
  const ReadResult result =
      gateway_.ChangeRegister(unit, request.address, [&](uint16_t v) {
        return MaskedValue(v, request.andMask, request.orMask);
      });
  if (result != ReadResult::kWords) {
    return RefuseRead(unit, shape, result, reply);
  }
  // A successful mask write is answered with the request PDU itself.
  return PduReply(pdu, reply);
}

int ClientSession::ServeDeviceId(uint8_t unit, std::span<const uint8_t> pdu,
                                 uint8_t* reply) {
  const DeviceIdShape request = DeviceIdShapeOf(pdu);
  if (request.exception != 0) {
    // This request names no registers, so unless the exception is "illegal function", the log
    // shows address 0 and quantity 0.
    RequestShape shape{function_code::kEncapsulatedInterface, 0, 0, 0};
    return Refuse(unit, shape, request.exception, reply);
  }
  return DeviceIdReply(request, rules_.identity, reply);
}

// Call this only with a result other than kWords: whatever is not kNoWords is reported as a device
// failure.
int ClientSession::RefuseRead(uint8_t unit, const RequestShape& shape,
                              ReadResult result, uint8_t* reply) {
  return Refuse(unit, shape,
                result == ReadResult::kNoWords
                    ? exception_code::kGatewayTargetFailedToRespond
                    : exception_code::kServerDeviceFailure,
                reply);
}

int ClientSession::Refuse(uint8_t unit, const RequestShape& shape,
                          uint8_t exception, uint8_t* reply,
                          const std::string& why) {
  std::string request = "unit " + std::to_string(unit) + " function " +
                        std::to_string(shape.functionCode);
  // "Illegal function" can be raised before the PDU's fields are parsed, so address and quantity
  // are left out. Others show them: an FC 23 request to unit 1 that reads 126 registers from 0
  // logs "refused unit 1 function 23 address 0 quantity 126".
  if (exception != exception_code::kIllegalFunction) {
    request += " address " + std::to_string(shape.address) + " quantity " +
               std::to_string(shape.quantity);
  }
  Log("refused " + request + ": " + ExceptionName(exception) +
      (why.empty() ? "" : "; " + why));
  return ExceptionReply(shape.functionCode, exception, reply);
}

}  // namespace modbus_server::tcp
