/*
 * Judges one expect statement against the last call and describes both the expected and the actual
 * outcome, whether or not they agree. CheckExpectation picks the check by the statement's kind:
 * replies are compared as whole records, counts as numbers.
 */
#include "host/expectation.h"

#include <cstring>
#include <vector>

#include "host/reply_view.h"

namespace modbus_server::host {
namespace {

ExpectationResult CheckReply(const std::vector<uint16_t>& words,
                             const LastCall& last) {
  const ReplyRecord expected = ExpectedReply(last.inputFilter, words);
  ExpectationResult result;
  // Compares every byte of the record, not only the words, so a difference that the summaries do
  // not show can still fail the check.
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
  result.passed = last.request->count == count;
  return result;
}

}  // namespace

ExpectationResult CheckExpectation(const Statement& expect,
                                   const LastCall* last) {
  if (last == nullptr) {
    ExpectationResult result;
    result.expected = "a reply to check";
    result.actual = "no filter call before this expect";
    return result;
  }
  switch (expect.kind) {
    // An empty reply is the case of no words, so it takes the same path.
    case StatementKind::kExpectEmpty: return CheckReply({}, *last);
    case StatementKind::kExpectWords: return CheckReply(expect.words, *last);
    default: return CheckCount(expect.value, *last);
  }
}

}  // namespace modbus_server::host
