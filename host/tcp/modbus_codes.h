// The Modbus function codes, exception codes and quantity limits that the
// front end serves and checks, as the Modbus application protocol defines
// them.

#ifndef MODBUS_SERVER_HOST_TCP_MODBUS_CODES_H_
#define MODBUS_SERVER_HOST_TCP_MODBUS_CODES_H_

#include <cstdint>

namespace modbus_server::tcp {

namespace function_code {
inline constexpr uint8_t kReadCoils = 0x01;
inline constexpr uint8_t kReadDiscreteInputs = 0x02;
inline constexpr uint8_t kReadHoldingRegisters = 0x03;
inline constexpr uint8_t kReadInputRegisters = 0x04;
inline constexpr uint8_t kWriteSingleCoil = 0x05;
inline constexpr uint8_t kWriteSingleRegister = 0x06;
inline constexpr uint8_t kReadExceptionStatus = 0x07;
inline constexpr uint8_t kDiagnostics = 0x08;
inline constexpr uint8_t kGetCommEventCounter = 0x0B;
inline constexpr uint8_t kGetCommEventLog = 0x0C;
inline constexpr uint8_t kWriteMultipleCoils = 0x0F;
inline constexpr uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr uint8_t kReportServerId = 0x11;
inline constexpr uint8_t kMaskWriteRegister = 0x16;
inline constexpr uint8_t kReadWriteMultipleRegisters = 0x17;
inline constexpr uint8_t kEncapsulatedInterface = 0x2B;
}  // namespace function_code

// The MEI type of read device identification under kEncapsulatedInterface.
inline constexpr uint8_t kMeiReadDeviceIdentification = 0x0E;

namespace exception_code {
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataAddress = 0x02;
inline constexpr uint8_t kIllegalDataValue = 0x03;
inline constexpr uint8_t kServerDeviceFailure = 0x04;
inline constexpr uint8_t kGatewayTargetFailedToRespond = 0x0B;
}  // namespace exception_code

// The most items that one request may move.
inline constexpr int kMaxReadBits = 2000;
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteBits = 1968;
inline constexpr int kMaxWriteRegisters = 123;
// The write half of read/write multiple registers; its read half reads at
// most kMaxReadRegisters.
inline constexpr int kMaxReadWriteWriteRegisters = 121;

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_MODBUS_CODES_H_
