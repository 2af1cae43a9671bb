/*
 * Turns replies and word lists into short text. A reply is compared with the one FilterReply
 * builds from its own words: if they match, the words say everything and a short summary will do,
 * otherwise the header fields are listed as well.
 */
#include "host/scenario/reply_view.h"

#include <cstring>

#include "host/records/record_access.h"

namespace modbus_server::scenario {

std::string CompactWords(const std::vector<uint16_t>& words) {
  std::string text;
  size_t i = 0;
  while (i < words.size()) {
    size_t run = 1;
    while (i + run < words.size() && words[i + run] == words[i]) ++run;
    if (!text.empty()) text += ' ';
    text += std::to_string(words[i]);
    // 5 5 5 7 7 becomes "5*3 7 7": for a run of two, run goes back to 1, so that i moves on by one
    // word and the second is written on its own.
    if (run >= 3) {
      text += '*' + std::to_string(run);
    } else {
      run = 1;
    }
    i += run;
  }
  return text;
}

namespace {

// Whether data holds a non-zero byte beyond the words that byteCount gives.
bool HasBytesBeyondWords(const KALVORA_ReplyRecord& reply) {
  // Counts from the words and not from byteCount: an odd byteCount of 3 gives one word, so data[2]
  // already lies beyond.
  const size_t used = 2 * records::ReplyWords(reply).size();
  for (size_t i = used; i < sizeof reply.data; ++i) {
    if (reply.data[i] != 0) return true;
  }
  return false;
}

std::string WordsSummary(const std::vector<uint16_t>& words) {
  if (words.empty()) return "empty reply";
  return std::to_string(words.size()) +
         (words.size() == 1 ? " word: " : " words: ") + CompactWords(words);
}

}  // namespace

std::string SummarizeReply(const KALVORA_ReplyRecord& reply, bool inputFilter) {
  const std::vector<uint16_t> words = records::ReplyWords(reply);
  const KALVORA_ReplyRecord clean = records::FilterReply(inputFilter, words);
  // A wrong code, a reserved byte, an odd or too large byteCount or stray data each break the
  // match. With byteCount 3, for instance, the rebuilt record has 2.
  if (std::memcmp(&clean, &reply, sizeof reply) == 0) {
    return WordsSummary(words);
  }
  std::string text = "reply with reserved0 " + std::to_string(reply.reserved0) +
                     ", inputCode " + std::to_string(reply.inputCode) +
                     ", reserved2 " + std::to_string(reply.reserved2) +
                     ", outputCode " + std::to_string(reply.outputCode) +
                     ", byteCount " + std::to_string(reply.byteCount);
  if (!words.empty()) text += ", words: " + CompactWords(words);
  if (HasBytesBeyondWords(reply)) text += ", and data beyond byteCount";
  return text;
}

}  // namespace modbus_server::scenario
