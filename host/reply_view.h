// Reads replies the way a person checks them: their words, whether they are
// empty, and a one-line summary.

#ifndef MODBUS_SERVER_HOST_REPLY_VIEW_H_
#define MODBUS_SERVER_HOST_REPLY_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "request/host_records.h"

namespace modbus_server::host {

// The codes that each filter sets in its replies.
inline constexpr uint8_t kOutputFilterCode = 8;
inline constexpr uint8_t kInputFilterCode = 5;

// The words in the first byteCount bytes of data (byteCount cut to the
// size of data and to an even number, so a wrong count reads no further).
std::vector<uint16_t> ReplyWords(const ReplyRecord& reply);

// The reply that a filter gives with these words and nothing else: its code
// set, byteCount twice the words, every other byte 0.
ReplyRecord ExpectedReply(bool inputFilter, const std::vector<uint16_t>& words);

// Words as a scenario writes them, runs of three or more as W*N.
std::string CompactWords(const std::vector<uint16_t>& words);

// "empty reply", "3 words: 1 2 3", or every field that departs from both.
std::string SummarizeReply(const ReplyRecord& reply, bool inputFilter);

}  // namespace modbus_server::host

#endif  // MODBUS_SERVER_HOST_REPLY_VIEW_H_
