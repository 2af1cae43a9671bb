// How a client's byte stream divides into Modbus TCP frames, worked out
// from the MBAP header alone, for the fuzz targets to hold the server's
// framing against.

#ifndef MODBUS_SERVER_FUZZ_REFERENCE_FRAMING_H_
#define MODBUS_SERVER_FUZZ_REFERENCE_FRAMING_H_

#include <cstdint>
#include <span>
#include <vector>

#include "host/tcp/modbus_frame.h"

namespace modbus_server::fuzz {

// The sizes of a stream's frames in order, then either a header that is
// not Modbus or the end of the stream, with bytes left or not.
struct Framing {
  std::vector<int> frames;
  bool notModbus = false;
  tcp::MbapHeader badHeader;
  bool operator==(const Framing& other) const;
};

Framing ReferenceFraming(std::span<const uint8_t> stream);

}  // namespace modbus_server::fuzz

#endif  // MODBUS_SERVER_FUZZ_REFERENCE_FRAMING_H_
