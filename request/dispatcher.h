// The module-wide state and the dispatcher behind the filter exports.
//
// One DriverModule holds everything that lives from load to unload: the run
// state, the read pacing list, the declared-area table and the store
// registry. The exports wrap a single instance; tests build their own.
//
// Threads: no locks. The caller serialises every call except InputFilter.

#ifndef MODBUS_SERVER_REQUEST_DISPATCHER_H_
#define MODBUS_SERVER_REQUEST_DISPATCHER_H_

#include <cstdint>

#include "request/host_records.h"
#include "request/read_pacing.h"
#include "store/area_stores.h"

namespace modbus_server {

// The run state shared by the lifecycle exports and the filters. All four
// fields belong to the module's defined state and are zero at load.
// lastAddress is the start address of the request in hand: a write sets it
// before it writes, a read once pacing has let it through; the store
// operations take their start address from it. Nothing reads it after the
// request, but it stays as the record of the last request served.
struct DriverRunState {
  int64_t updateTime = 0;    // the host's word, zero-extended
  int64_t currentTime = 0;   // the last request's time stamp, sign-extended
  int32_t erasePending = 0;  // 1 from an erase until the read it swallows
  uint32_t lastAddress = 0;  // start address of the last write or read
};

// The reply with outputCode 8 and every other byte 0.
KALVORA_ReplyRecord EmptyReply();

class DriverModule {
 public:
  // Takes the update time; clears currentTime and erasePending.
  void InitEx(uint16_t parameterWord);
  // Clears erasePending and builds the declared-area table from the
  // device table. Should the build run out of memory, the keys added so
  // far stay and the next start completes the table.
  void StartDevice() noexcept;
  // Serves one read, write or erase. Never throws: a request that runs out
  // of memory is dropped whole (empty reply, state and record as before,
  // but for currentTime).
  KALVORA_ReplyRecord OutputFilter(KALVORA_RequestRecord& request) noexcept;
  // The constant reply: inputCode 5, every other byte 0.
  static KALVORA_ReplyRecord InputFilter();

  const DriverRunState& runState() const { return runState_; }
  const ReadPacingList& pacingList() const { return pacing_; }
  const DeclaredAreaTable& declaredAreas() const { return declared_; }
  const AreaStoreRegistry& stores() const { return stores_; }

 private:
  void Erase(KALVORA_RequestRecord& request);
  void Write(KALVORA_RequestRecord& request);
  void Read(const KALVORA_RequestRecord& request, KALVORA_ReplyRecord& reply);

  DriverRunState runState_;
  ReadPacingList pacing_;
  DeclaredAreaTable declared_;
  AreaStoreRegistry stores_;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_DISPATCHER_H_
