/*
 * Walks a whole stream from its front, header by header, recording frame sizes until a foreign
 * header or an incomplete frame ends the walk.
 */
#include "reference_framing.h"

namespace modbus_server::fuzz {

bool Framing::operator==(const Framing& other) const {
  // badHeader matters only when notModbus is set on both sides.
  return frames == other.frames && notModbus == other.notModbus &&
         (!notModbus || (badHeader.transaction == other.badHeader.transaction &&
                         badHeader.protocol == other.badHeader.protocol &&
                         badHeader.length == other.badHeader.length &&
                         badHeader.unit == other.badHeader.unit));
}

Framing ReferenceFraming(std::span<const uint8_t> stream) {
  Framing framing;
  size_t at = 0;
  while (stream.size() - at >= size_t{tcp::kMbapHeaderBytes}) {
    const tcp::MbapHeader header = tcp::ParseMbapHeader(stream.subspan(at));
    if (!header.IsModbus()) {
      framing.notModbus = true;
      framing.badHeader = header;
      break;
    }
    // An incomplete last frame goes unrecorded, which also keeps at within the stream so the
    // subtractions cannot wrap.
    if (stream.size() - at < size_t(header.FrameBytes())) break;
    framing.frames.push_back(header.FrameBytes());
    at += header.FrameBytes();
  }
  return framing;
}

}  // namespace modbus_server::fuzz
