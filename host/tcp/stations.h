// The station addresses of a Modbus serial line, and what a line does with
// a request by its address: a request for one of its stations is served
// and answered; a request for any other address gets silence, for another
// slave on the bus answers it; a broadcast (address 0) write is carried
// out for every station and answered by none, and any other broadcast is
// ignored. RTU over TCP follows the same rules, as the bus behind a serial
// device server would.

#ifndef MODBUS_SERVER_HOST_TCP_STATIONS_H_
#define MODBUS_SERVER_HOST_TCP_STATIONS_H_

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "host/tcp/client_session.h"
#include "host/tcp/listener_counters.h"

namespace modbus_server::tcp {

inline constexpr uint8_t kBroadcastAddress = 0;
inline constexpr int kLastStationAddress = 247;

// A set of station addresses, 1 to 247.
class StationSet {
 public:
  bool Contains(uint8_t address) const { return members_[address]; }
  bool Empty() const { return members_.none(); }
  // The set of addresses. REQUIRES: each from 1 to 247.
  static StationSet Of(std::initializer_list<int> addresses);
  // "1,5-9": the addresses in a list of addresses and ranges.
  std::string Text() const;

  // Parses a list of addresses and ranges, "1,5-9". False with *error for
  // anything else, an address outside 1 to 247, or a range that runs
  // backwards.
  static bool Parse(const std::string& text, StationSet* set,
                    std::string* error);

 private:
  std::bitset<256> members_;
};

// Serves a request for address through session as the rules above say,
// counting into counters. Returns the size of the reply PDU written into
// reply (room for kMaxReplyPduBytes); 0 when there is none.
// REQUIRES: !pdu.empty().
int ServeForStation(const StationSet& stations, uint8_t address,
                    std::span<const uint8_t> pdu, ClientSession& session,
                    ListenerCounters& counters, uint8_t* reply);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_STATIONS_H_
