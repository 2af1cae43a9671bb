// A serial line (RS-232 or RS-485) that a Modbus RTU or ASCII server owns:
// opened and configured once, raw, with no flow control, then read with a
// bounded wait that another thread can cut short, and written whole.
//
// A pseudo-terminal stands in for a line in tests, and keeps no parity and
// no 7-bit characters: a line on one serves what it can and says so in
// its notes instead of failing. Under Wine a COM port mapped onto one
// behaves the same.
//
// Implemented by serial_line_posix.cc (termios) and serial_line_windows.cc
// (the Win32 communications API); serial_line.cc holds what they share.

#ifndef MODBUS_SERVER_HOST_PORT_SERIAL_LINE_H_
#define MODBUS_SERVER_HOST_PORT_SERIAL_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace modbus_server::port {

enum class Parity { kNone, kEven, kOdd };

struct SerialSettings {
  // "/dev/ttyUSB0" or a pseudo-terminal's path; on Windows "COM3" or
  // "\\.\COM12" (the "\\.\" that a port above COM9 needs is added when
  // missing).
  std::string device;
  uint32_t baud = 19200;
  Parity parity = Parity::kEven;
  int stopBits = 1;  // 1 or 2
  int dataBits = 8;  // 7 or 8
  // RS-485 direction control by the driver (RTS raised while sending), on
  // Linux; where the device or the system lacks it, a note.
  bool rs485 = false;
};

// "8E1": data bits, parity and stop bits, as a line's frame is written.
std::string FrameText(int dataBits, Parity parity, int stopBits);

// Empty when settings describe a line that can be opened, else what is
// wrong with them ("7 or 8 data bits, not 9").
std::string SettingsProblem(const SerialSettings& settings);

class SerialLine {
 public:
  enum class Status { kBytes, kTimeout, kInterrupted, kFailed };

  // Opens settings.device and configures it once. Returns nullptr with
  // *error, naming the device and the system's reason, when the settings
  // are bad or the device cannot be opened or configured. Appends to
  // *notes a line for the log for each thing the device could not keep (a
  // pseudo-terminal's parity or data bits, RS-485 mode). Never throws.
  static std::unique_ptr<SerialLine> Open(const SerialSettings& settings,
                                          std::vector<std::string>* notes,
                                          std::string* error);

  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Waits at most timeout (to the microsecond on POSIX; Windows rounds up
  // to whole milliseconds) for bytes and reads what has come, at most
  // room.size(), into room: kBytes with *received set. kInterrupted when
  // Interrupt was called since the last Read that returned kInterrupted;
  // kFailed with *error when the device failed or has gone (unplugged, the
  // other end of a pseudo-terminal closed): the line serves no more.
  // REQUIRES: !room.empty(); one thread reads at a time.
  Status Read(std::span<uint8_t> room, std::chrono::microseconds timeout,
              size_t* received, std::string* error);

  // Writes all of bytes, waiting while the device's buffer is full. False
  // with *error when the device fails, takes nothing for a while (a
  // pseudo-terminal that nobody reads) or Interrupt is called meanwhile
  // (the next Read then returns kInterrupted).
  bool Write(std::span<const uint8_t> bytes, std::string* error);

  // Makes the Read in progress, or the next one, return kInterrupted.
  // Safe from any thread while the line lives.
  void Interrupt();

 private:
  struct State;
  explicit SerialLine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_SERIAL_LINE_H_
