/*
 * Judges an expect statement by what the last filter call left behind. For words or an empty reply
 * it builds the complete record that the filter should have given and compares all of it; for a
 * count it looks at the request record after the call. When there is nothing to compare, the
 * result is a failure that explains itself, which works because passed starts as false.
 */
#include "host/scenario/expectation.h"

#include <cstring>
#include <vector>

#include "host/records/record_access.h"
#include "host/scenario/reply_view.h"
#include "util/contract.h"

namespace modbus_server::scenario {
namespace {

bool IsExpectation(StatementKind kind) {
  return kind == StatementKind::kExpectEmpty ||
         kind == StatementKind::kExpectWords ||
         kind == StatementKind::kExpectCount;
}

ExpectationResult CheckReply(const std::vector<uint16_t>& words,
                             const LastCall& last) {
  const KALVORA_ReplyRecord expected =
      records::FilterReply(last.inputFilter, words);
  ExpectationResult result;
  // The comparison covers the header and the bytes after the words, so a reply with the right
  // words but a non-zero reserved byte fails. "expect empty" is the same check with no words.
  result.passed = std::memcmp(&expected, last.reply, sizeof expected) == 0;
  result.expected = SummarizeReply(expected, last.inputFilter);
  result.actual = SummarizeReply(*last.reply, last.inputFilter);
  return result;
}

ExpectationResult CheckCount(uint32_t count, const LastCall& last) {
  ExpectationResult result;
  result.expected = "request count " + std::to_string(count);
  if (last.request == nullptr) {
    result.actual = "no request record (the last call was input)";
    return result;
  }
  result.actual = "request count " + std::to_string(last.request->count);
  // Compared as 32-bit numbers, so an expected 65536 fails against a count of 0 instead of
  // wrapping round to match it.
  result.passed = last.request->count == count;
  return result;
}

}  // namespace

ExpectationResult CheckExpectation(const Statement& expect,
                                   const LastCall* last) {
  // Stands before the null test, so that a wrong kind is caught even when no filter has been
  // called.
  MODBUS_SERVER_REQUIRE(IsExpectation(expect.kind));
  if (last == nullptr) {
    ExpectationResult result;
    result.expected = "a reply to check";
    result.actual = "no filter call before this expect";
    return result;
  }
  switch (expect.kind) {
    case StatementKind::kExpectEmpty: return CheckReply({}, *last);
    case StatementKind::kExpectWords: return CheckReply(expect.words, *last);
    case StatementKind::kExpectCount: return CheckCount(expect.value, *last);
    case StatementKind::kInit:
    case StatementKind::kStart:
    case StatementKind::kClose:
    case StatementKind::kTime:
    case StatementKind::kAdvance:
    case StatementKind::kAutoAdvance:
    case StatementKind::kRequest:
    case StatementKind::kInput: break;
  }
  // Reached only if the requirement above lets another kind pass; the result then fails and names
  // the verb.
  ExpectationResult result;
  result.expected = "an expect statement";
  result.actual = "'" + expect.verb + "'";
  return result;
}

}  // namespace modbus_server::scenario
