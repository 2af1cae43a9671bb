/*
 * Parses addresses and CIDR blocks, and tests client addresses against them. ParseAddressRange
 * accepts a base only when its bits past the prefix are clear, and Contains then compares just the
 * prefix bits.
 */
#include "host/tcp/address_range.h"

#include <algorithm>
#include <charconv>

namespace modbus_server::tcp {
namespace {

// Whether the first bits bits of a and b agree.
bool SamePrefix(const port::IpAddress& a, const port::IpAddress& b, int bits) {
  for (int i = 0; i < bits / 8; ++i) {
    if (a.bytes[i] != b.bytes[i]) return false;
  }
  // Also keeps a full 128-bit prefix from reading bytes[16], one past the end.
  if (bits % 8 == 0) return true;
  // For 12 bits, byte 0 has been compared whole and the mask for byte 1 is 0xF0.
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
  return (a.bytes[bits / 8] & mask) == (b.bytes[bits / 8] & mask);
}

}  // namespace

bool AddressRange::Contains(const port::IpAddress& address) const {
  return address.v6 == base.v6 && SamePrefix(address, base, prefixBits);
}

bool ParseAddressRange(const std::string& text, AddressRange* range,
                       std::string* error) {
  const size_t slash = text.find('/');
  // Filled in here and copied out at the end, so that a failure leaves *range unchanged.
  AddressRange parsed;
  if (!port::ParseIpAddress(text.substr(0, slash), &parsed.base)) {
    *error = text + ": not an IPv4 or IPv6 address or CIDR block";
    return false;
  }
  const int most = parsed.base.v6 ? 128 : 32;
  parsed.prefixBits = most;
  if (slash != std::string::npos) {
    const char* begin = text.data() + slash + 1;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, parsed.prefixBits);
    // The ptr test refuses trailing text such as "8x"; from_chars accepts a minus sign, hence the
    // test for negatives.
    if (ec != std::errc() || ptr != end || begin == end ||
        parsed.prefixBits < 0 || parsed.prefixBits > most) {
      *error = text + ": the prefix length must be a number from 0 to " +
               std::to_string(most);
      return false;
    }
  }
  port::IpAddress masked = parsed.base;
  for (int bit = parsed.prefixBits; bit < most; ++bit) {
    masked.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  }
  if (!(masked == parsed.base)) {
    *error = text + ": bits are set past the prefix (did you mean " +
             port::AddressText(masked) + "/" +
             std::to_string(parsed.prefixBits) + "?)";
    return false;
  }
  *range = parsed;
  return true;
}

bool AllowedBy(const std::vector<AddressRange>& ranges,
               const port::IpAddress& address) {
  return ranges.empty() || std::any_of(ranges.begin(), ranges.end(),
                                       [&address](const AddressRange& range) {
                                         return range.Contains(address);
                                       });
}

}  // namespace modbus_server::tcp
