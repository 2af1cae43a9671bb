/*
 * Holds the frame text and settings check common to both platforms; each Open runs the check
 * before it touches the device.
 */
#include "host/port/serial_line.h"

namespace modbus_server::port {

std::string FrameText(int dataBits, Parity parity, int stopBits) {
  const char parityLetter = parity == Parity::kEven  ? 'E'
                            : parity == Parity::kOdd ? 'O'
                                                     : 'N';
  return std::to_string(dataBits) + parityLetter + std::to_string(stopBits);
}

// Returns the first problem found, in the order tested.
std::string SettingsProblem(const SerialSettings& settings) {
  if (settings.device.empty()) return "no serial device named";
  // Zero must stop here: the Windows write wait divides by the baud rate.
  if (settings.baud == 0) return "a baud rate of 0";
  if (settings.dataBits != 7 && settings.dataBits != 8) {
    return "7 or 8 data bits, not " + std::to_string(settings.dataBits);
  }
  if (settings.stopBits != 1 && settings.stopBits != 2) {
    return "1 or 2 stop bits, not " + std::to_string(settings.stopBits);
  }
  return "";
}

}  // namespace modbus_server::port
