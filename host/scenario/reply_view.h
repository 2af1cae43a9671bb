// Shows replies the way a person checks them: their words, runs of equal
// words compacted, and a one-line summary.

#ifndef MODBUS_SERVER_HOST_SCENARIO_REPLY_VIEW_H_
#define MODBUS_SERVER_HOST_SCENARIO_REPLY_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "modbus_server/exports.h"

namespace modbus_server::scenario {

// Words as a scenario writes them, runs of three or more as W*N.
std::string CompactWords(const std::vector<uint16_t>& words);

// "empty reply", "3 words: 1 2 3", or, for a reply that is not the filter's
// plain reply with its words, every header field and its words.
std::string SummarizeReply(const KALVORA_ReplyRecord& reply, bool inputFilter);

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_REPLY_VIEW_H_
