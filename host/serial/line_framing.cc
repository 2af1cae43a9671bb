/*
 * Works out the silences that delimit RTU frames from a line's speed, and creates the framing for
 * a line's mode.
 */
#include "host/serial/line_framing.h"

#include <new>

#include "host/serial/ascii_line_framing.h"
#include "host/serial/rtu_line_framing.h"
#include "util/contract.h"

namespace modbus_server::serial {

CharacterTimes CharacterTimes::For(uint32_t baud, int bitsPerCharacter) {
  MODBUS_SERVER_REQUIRE(baud > 0 && bitsPerCharacter > 0);
  if (baud > 19200) return {750, 1750};
  // 1.5 and 3.5 characters of bitsPerCharacter bits at baud, in us.
  const int64_t bits = bitsPerCharacter;
  // At 9600 baud and 11 bits the quotients are 1718.75 and 4010.4, giving 1718 and 4011 us; adding
  // baud - 1 rounds the second up.
  return {bits * 1'500'000 / baud, (bits * 3'500'000 + baud - 1) / baud};
}

std::unique_ptr<LineFraming> MakeLineFraming(LineMode mode,
                                             CharacterTimes times) {
  if (mode == LineMode::kRtu) {
    return std::unique_ptr<LineFraming>(new (std::nothrow)
                                            RtuLineFraming(times));
  }
  return std::unique_ptr<LineFraming>(new (std::nothrow) AsciiLineFraming());
}

}  // namespace modbus_server::serial
