// What a filter call changed in the host's request record, field by field.

#ifndef MODBUS_SERVER_HOST_SCENARIO_REQUEST_DIFF_H_
#define MODBUS_SERVER_HOST_SCENARIO_REQUEST_DIFF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "modbus_server/exports.h"

namespace modbus_server::scenario {

struct FieldChange {
  std::string field;  // "count", "words", "hostBytes0", ...
  bool numeric;       // a number field: before and after are its values
  uint32_t before;
  uint32_t after;
  std::string description;  // "count 65535 -> 2048", "words: 3 of ..."
};

// The changed fields in record order; empty when the records are equal.
std::vector<FieldChange> DiffRequest(const KALVORA_RequestRecord& before,
                                     const KALVORA_RequestRecord& after);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_REQUEST_DIFF_H_
