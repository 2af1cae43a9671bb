// The RTU framing of a serial line: frames delimited by silence, each
// classified once the silence after it has lasted interFrameMicros.

#ifndef MODBUS_SERVER_HOST_SERIAL_RTU_LINE_FRAMING_H_
#define MODBUS_SERVER_HOST_SERIAL_RTU_LINE_FRAMING_H_

#include <cstdint>

#include "host/serial/line_framing.h"
#include "host/tcp/rtu_frame.h"

namespace modbus_server::serial {

class RtuLineFraming final : public LineFraming {
 public:
  explicit RtuLineFraming(CharacterTimes times) : times_(times) {}

  LineEvent Next(int64_t nowMicros, LineFrame* frame) override;
  void Received(std::span<const uint8_t> bytes, int64_t nowMicros) override;
  std::optional<int64_t> NextDeadline() const override;
  int FrameReply(uint8_t address, std::span<const uint8_t> pdu,
                 uint8_t* out) const override;

 private:
  // True when the silence after the frame on the line has ended it.
  bool Ended(int64_t nowMicros) const;
  // What the frame on the line is, now that it has ended.
  LineEvent Classify(LineFrame* frame) const;

  const CharacterTimes times_;
  // The frame on the line: its first bytes, as many as a frame may have.
  uint8_t bytes_[tcp::kMaxRtuFrameBytes];
  // Its bytes, counted up to one past the longest frame; 0 when the line
  // is silent.
  int received_ = 0;
  // Whether a gap of more than interCharacterMicros has broken it.
  bool gapped_ = false;
  int64_t lastMicros_ = 0;    // when its last bytes came
  int64_t latestMicros_ = 0;  // the latest time of any call
};

}  // namespace modbus_server::serial

#endif  // MODBUS_SERVER_HOST_SERIAL_RTU_LINE_FRAMING_H_
