// Modbus TCP frames built by hand, as the load generator sends them and the
// floor server answers them: reads of holding registers (FC 3) and writes
// of multiple registers (FC 16), and the check of a reply against the
// request it answers.

#ifndef MODBUS_SERVER_BENCH_TCP_MBAP_FRAMES_H_
#define MODBUS_SERVER_BENCH_TCP_MBAP_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace modbus_server::bench {

inline constexpr size_t kMbapHeaderBytes = 7;  // through the unit id
inline constexpr size_t kMaxFrameBytes = 260;
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteRegisters = 123;
inline constexpr uint8_t kReadHoldingRegisters = 3;
inline constexpr uint8_t kWriteMultipleRegisters = 16;

struct Request {
  uint8_t bytes[kMaxFrameBytes];
  size_t size = 0;
  size_t replySize = 0;  // of the reply that answers it
};

// REQUIRES: 1 <= count <= kMaxReadRegisters.
void BuildRead(uint16_t transaction, uint8_t unit, uint16_t address,
               uint16_t count, Request* request);
// Every word value. REQUIRES: 1 <= count <= kMaxWriteRegisters.
void BuildWrite(uint16_t transaction, uint8_t unit, uint16_t address,
                uint16_t count, uint16_t value, Request* request);

// The bytes of a whole frame at the front of bytes (6 + its length field),
// or 0 while its header has not come whole.
size_t FrameSize(std::span<const uint8_t> bytes);

// Whether reply is the whole, normal answer to request: the same
// transaction, unit and function, the size asked for, and for a write the
// address and quantity echoed. An exception reply is not.
bool AnswersRequest(const Request& request, std::span<const uint8_t> reply);

}  // namespace modbus_server::bench

#endif  // MODBUS_SERVER_BENCH_TCP_MBAP_FRAMES_H_
