/*
 * Keeps the served addresses as one bit each and decides by them what becomes of a request. Parse
 * and Text convert between that set and its list form. ServeForStation looks the address up, hands
 * the PDU to the session for a station in the set, and counts the outcome. A result of 0 means
 * that nothing is to be sent, whatever the cause.
 */
#include "host/tcp/stations.h"

#include <charconv>

#include "host/tcp/modbus_codes.h"
#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// The functions that only write: a broadcast of one is carried out. A
// read, or a write that reads back (FC 23), needs a reply that a broadcast
// never gets.
bool IsBroadcastWrite(uint8_t functionCode) {
  switch (functionCode) {
    case function_code::kWriteSingleCoil:
    case function_code::kWriteSingleRegister:
    case function_code::kWriteMultipleCoils:
    case function_code::kWriteMultipleRegisters:
    case function_code::kMaskWriteRegister: return true;
    default: return false;
  }
}

// The number must fill the whole text: from_chars stops at the first character that is no digit,
// so a space or a second dash leaves ptr short of end.
bool ParseAddress(std::string_view text, int* address) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *address);
  return ec == std::errc() && ptr == end && !text.empty() && *address >= 1 &&
         *address <= kLastStationAddress;
}

}  // namespace

StationSet StationSet::Of(std::initializer_list<int> addresses) {
  StationSet set;
  for (const int address : addresses) {
    MODBUS_SERVER_REQUIRE(address >= 1 && address <= kLastStationAddress);
    set.members_.set(static_cast<size_t>(address));
  }
  return set;
}

bool StationSet::Parse(const std::string& text, StationSet* set,
                       std::string* error) {
  // Filled apart from *set, so that a bad item late in the list leaves the caller's set as it was.
  StationSet parsed;
  const std::string_view list = text;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    // For the last item comma is npos, and substr clips the huge count to the rest of the list. A
    // trailing comma yields one more item, an empty one, which is refused.
    const std::string_view item = list.substr(start, comma - start);
    const size_t dash = item.find('-');
    int first = 0;
    int last = 0;
    const bool ok =
        ParseAddress(item.substr(0, dash), &first) &&
        (dash == std::string_view::npos
             ? (last = first, true)
             : ParseAddress(item.substr(dash + 1), &last) && first <= last);
    if (!ok) {
      *error = text +
               ": not a list of station addresses from 1 to 247, such as "
               "1,5-9";
      return false;
    }
    for (int address = first; address <= last; ++address) {
      parsed.members_.set(static_cast<size_t>(address));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *set = parsed;
  return true;
}

std::string StationSet::Text() const {
  std::string text;
  for (int address = 1; address <= kLastStationAddress; ++address) {
    if (!members_[static_cast<size_t>(address)]) continue;
    int last = address;
    while (last < kLastStationAddress &&
           members_[static_cast<size_t>(last + 1)]) {
      ++last;
    }
    if (!text.empty()) text += ',';
    text += std::to_string(address);
    if (last > address) text += '-' + std::to_string(last);
    // Skips the run just written: after "5-9" the loop goes on at 10.
    address = last;
  }
  return text;
}

int ServeForStation(const StationSet& stations, uint8_t address,
                    std::span<const uint8_t> pdu, ClientSession& session,
                    ListenerCounters& counters, uint8_t* reply) {
  MODBUS_SERVER_REQUIRE(!pdu.empty());
  if (address == kBroadcastAddress) {
    if (!IsBroadcastWrite(pdu[0])) return 0;
    ++counters.broadcasts;
    // Each station overwrites reply, and the sizes are dropped; the broadcast was counted once,
    // however many stations carry it out.
    for (int unit = 1; unit <= kLastStationAddress; ++unit) {
      if (stations.Contains(static_cast<uint8_t>(unit))) {
        session.ServePdu(static_cast<uint8_t>(unit), pdu, reply);
      }
    }
    return 0;
  }
  if (!stations.Contains(address)) {
    ++counters.otherAddresses;
    return 0;
  }
  const int size = session.ServePdu(address, pdu, reply);
  // A request that the session leaves without a reply is not counted as served.
  if (size > 0) ++counters.served;
  return size;
}

}  // namespace modbus_server::tcp
