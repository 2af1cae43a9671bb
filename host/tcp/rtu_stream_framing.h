// RTU over TCP: RTU frames, address, PDU and CRC, back to back on a
// connection's byte stream, as a serial device server passes a bus's
// frames on. A stream keeps no silences between frames, so each request's
// size comes from its function code (RtuRequestBytes). A frame whose CRC
// is wrong is dropped with whatever else the connection has sent so far,
// and so is one of a function that cannot be sized whose CRC does not
// hold over all of it: what follows, in a later segment, starts afresh.
// Requests are served by their station address (stations.h).

#ifndef MODBUS_SERVER_HOST_TCP_RTU_STREAM_FRAMING_H_
#define MODBUS_SERVER_HOST_TCP_RTU_STREAM_FRAMING_H_

#include <cstdint>
#include <span>

#include "host/tcp/listener_counters.h"
#include "host/tcp/rtu_frame.h"
#include "host/tcp/stations.h"
#include "host/tcp/stream_framing.h"

namespace modbus_server::tcp {

class RtuStreamFraming : public StreamFraming {
 public:
  // The longest request RtuRequestBytes can tell: FC 23 with a byte count
  // of 255. Longer than any RTU frame, so it is an overrun; but the bytes
  // held must reach it to tell.
  static constexpr int kCapacity = 2 * 268;

  // stations and counters must outlive the framing.
  RtuStreamFraming(const StationSet& stations, ListenerCounters& counters)
      : stations_(stations), counters_(counters) {}

  Taken Take(std::string* why) override;
  Answer Serve(ClientSession& session, uint8_t* reply, int* replyBytes,
               std::string* why) override;
  std::span<uint8_t> Room() override;
  void Received(int count) override;
  bool Empty() const override { return begin_ == end_; }

 private:
  // Drops the request taken last, moving what follows it to the front.
  void Compact();
  // Drops every byte held, counting why into counter.
  void DropAll(std::atomic<uint64_t>& counter);

  const StationSet& stations_;
  ListenerCounters& counters_;
  uint8_t bytes_[kCapacity];
  int begin_ = 0;  // the first byte not yet taken
  int end_ = 0;
  std::span<const uint8_t> frame_;  // the request taken last
};

// Makes RtuStreamFramings over stations and counters, which must outlive
// them.
MakeStreamFraming RtuStreamFramings(const StationSet& stations,
                                    ListenerCounters& counters);

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_RTU_STREAM_FRAMING_H_
