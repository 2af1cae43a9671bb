// Checks an expect statement against the last filter call.

#ifndef MODBUS_SERVER_HOST_SCENARIO_EXPECTATION_H_
#define MODBUS_SERVER_HOST_SCENARIO_EXPECTATION_H_

#include <string>

#include "host/scenario/scenario.h"
#include "modbus_server/exports.h"

namespace modbus_server::scenario {

struct ExpectationResult {
  bool passed = false;
  std::string expected;  // e.g. "3 words: 1 2 3"
  std::string actual;    // e.g. "empty reply"
};

// What a filter call left behind for the expectations after it.
struct LastCall {
  bool inputFilter = false;  // InputFilter, which has no request record
  const KALVORA_ReplyRecord* reply = nullptr;
  const KALVORA_RequestRecord* request = nullptr;  // after the call
};

// REQUIRES: expect is one of the kExpect* statements. last is nullptr when
// no filter has been called yet.
ExpectationResult CheckExpectation(const Statement& expect,
                                   const LastCall* last);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_EXPECTATION_H_
