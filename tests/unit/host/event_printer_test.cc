/*
 * Checks how scenario events are turned into text and JSON, and the pieces underneath: checking
 * expectations, reading reply words, diffing request records and reading little-endian numbers.
 * The printer cases parse a scenario line into a statement and fill in an event by hand. For a
 * request, the event carries the record before and after the call plus a reply, and a test changes
 * the last two to stand for what a call did. For an expectation, the result of the check is copied
 * into the event before it is formatted.
 */
#include "host/scenario/event_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records/record_access.h"
#include "host/scenario/expectation.h"
#include "host/scenario/reply_view.h"
#include "host/scenario/request_diff.h"
#include "host/scenario/scenario_parser.h"
#include "util/contract.h"

namespace modbus_server::scenario {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The default number is the 3 in the expected "t.scn:3:" and "line":3. A line that doesn't parse
// is recorded as a failure, and the test goes on with a default Statement instead of reading an
// empty optional.
Statement Parse(const std::string& line, int number = 3) {
  std::optional<Statement> statement;
  std::string error;
  EXPECT_TRUE(ParseLine(line, number, &statement, &error)) << error;
  return statement.value_or(Statement{});
}

// An event for a request line, with the reply and the record after it.
struct RequestEvent {
  // Starts with identical before and after records and an empty reply, so the diff is empty until
  // a test alters event.after.
  explicit RequestEvent(const std::string& line) : statement(Parse(line)) {
    event.file = "t.scn";
    event.statement = &statement;
    event.time = 105;
    event.before = BuildRequest(statement.request, 105);
    event.after = event.before;
    event.reply = records::FilterReply(false, {});
  }
  // The event points at this member, so a copied RequestEvent would still refer to the statement
  // of the object it was copied from.
  Statement statement;
  Event event;
};

TEST(EventPrinter, ReadShowsRequestCodesAndWordsInDecimalAndHex) {
  RequestEvent read("read fc 3 unit 1 address 10 count 5");
  read.event.reply = records::FilterReply(false, {11, 0x1234, 0, 65535, 7});
  const std::string text = FormatEventText(read.event);
  EXPECT_TRUE(Contains(text,
                       "t.scn:3: read fc 3 unit 1 address 10 count 5 "
                       "at 105\n"))
      << text;
  EXPECT_TRUE(Contains(text, "outputCode 8, inputCode 0, byteCount 10"));
  // Rows hold four words and are labelled with the address of their first word, so five words from
  // address 10 give rows 10 and 14.
  EXPECT_TRUE(Contains(text,
                       "        10:     11 0x000b   4660 0x1234      "
                       "0 0x0000  65535 0xffff\n"))
      << text;
  EXPECT_TRUE(Contains(text, "        14:      7 0x0007\n")) << text;
  EXPECT_TRUE(Contains(text, "request record: unchanged")) << text;
}

TEST(EventPrinter, ShowsWhatTheModuleChangedInTheRecord) {
  // The count goes beyond the record's 2048 words. The text stops at that size: the two given
  // words and then 2046 zeros.
  RequestEvent write("write fc 16 count 65535 words 1 2");
  write.event.after.count = 2048;
  write.event.after.hostBytes0[3] = 1;
  const std::string text = FormatEventText(write.event);
  EXPECT_TRUE(Contains(text, "words 1 2 0*2046")) << text;
  EXPECT_TRUE(Contains(text,
                       "request record: hostBytes0: 1 of 36 bytes "
                       "changed, the first at offset 3, count 65535 "
                       "-> 2048\n"))
      << text;
  const std::string json = FormatEventJson(write.event);
  EXPECT_TRUE(Contains(json, "\"changed\":[{\"field\":\"hostBytes0\","))
      << json;
  // Numeric fields show their values on both sides, while byte arrays such as hostBytes0 show how
  // many bytes differ and the first offset, counted from zero.
  EXPECT_TRUE(Contains(json,
                       "{\"field\":\"count\",\"before\":65535,"
                       "\"after\":2048,"))
      << json;
}

TEST(EventPrinter, JsonIsOneObjectALine) {
  RequestEvent read("read fc 4 unit 9 address 1 count 2 at 105");
  read.event.reply = records::FilterReply(false, {5, 6});
  const std::string json = FormatEventJson(read.event);
  // Comparing the whole string also fixes the order of the keys and the single newline at the end.
  EXPECT_EQ(json,
            "{\"file\":\"t.scn\",\"line\":3,\"op\":\"read\",\"time\":105,"
            "\"request\":{\"command\":0,\"functionCode\":4,\"unit\":9,"
            "\"address\":1,\"count\":2,\"timeStamp\":105},"
            "\"reply\":{\"reserved0\":0,\"inputCode\":0,\"reserved2\":0,"
            "\"outputCode\":8,\"byteCount\":4,\"words\":[5,6]},"
            "\"changed\":[]}\n");

  // An init statement has no request, so its object has neither request, reply nor changes, and
  // the time stays at the event's default of 0.
  const Statement init = Parse("init 10", 1);
  Event event;
  event.file = "a \"b\"\n";
  event.statement = &init;
  EXPECT_EQ(FormatEventJson(event),
            "{\"file\":\"a \\\"b\\\"\\u000a\",\"line\":1,\"op\":\"init\","
            "\"time\":0,\"updateTime\":10}\n");
}

TEST(EventPrinter, FailedExpectationShowsBothSides) {
  const Statement expect = Parse("expect words 1 2 3", 9);
  const KALVORA_ReplyRecord reply = records::FilterReply(false, {});
  const KALVORA_RequestRecord request{};
  // LastCall holds pointers, so the reply and the request have to outlive the check.
  const LastCall last{false, &reply, &request};
  const ExpectationResult result = CheckExpectation(expect, &last);
  Event event;
  event.file = "f.scn";
  event.statement = &expect;
  event.passed = result.passed;
  event.expected = result.expected;
  event.actual = result.actual;
  EXPECT_FALSE(event.passed);
  EXPECT_EQ(FailureMessage(event),
            "f.scn:9: expected 3 words: 1 2 3, got empty reply");
  EXPECT_EQ(FormatEventText(event),
            "f.scn:9: expect FAILED\n"
            "    expected: 3 words: 1 2 3\n"
            "    actual:   empty reply\n");
  EXPECT_TRUE(Contains(FormatEventJson(event),
                       "\"passed\":false,\"expected\":\"3 words: 1 2 3\","
                       "\"actual\":\"empty reply\"}"));
}

TEST(Expectation, ComparesTheWholeReply) {
  KALVORA_RequestRecord request{};
  request.count = 2048;
  KALVORA_ReplyRecord words = records::FilterReply(false, {1, 2});
  KALVORA_ReplyRecord stray = words;
  // The two words still match, but byteCount is 4, so a nonzero byte at offset 100 has to fail the
  // comparison.
  stray.data[100] = 1;  // a byte beyond byteCount
  KALVORA_ReplyRecord wrongCode = records::FilterReply(false, {});
  wrongCode.outputCode = 7;
  // The same record passes as empty after an input call and fails after an output call, because
  // the codes expected depend on inputFilter: inputCode 5 for input, outputCode 8 for output.
  const KALVORA_ReplyRecord input = records::FilterReply(true, {});
  struct Case {
    const char* expect;
    const KALVORA_ReplyRecord* reply;
    bool inputFilter;
    bool passed;
    const char* actual;
  };
  const Case cases[] = {
      {"expect words 1 2", &words, false, true, "2 words: 1 2"},
      {"expect words 1 3", &words, false, false, "2 words: 1 2"},
      {"expect words 1", &words, false, false, "2 words: 1 2"},
      {"expect empty", &words, false, false, "2 words: 1 2"},
      {"expect words 1 2", &stray, false, false,
       "reply with reserved0 0, inputCode 0, reserved2 0, outputCode 8, "
       "byteCount 4, words: 1 2, and data beyond byteCount"},
      {"expect empty", &wrongCode, false, false,
       "reply with reserved0 0, inputCode 0, reserved2 0, outputCode 7, "
       "byteCount 0"},
      {"expect empty", &input, true, true, "empty reply"},
      {"expect empty", &input, false, false,
       "reply with reserved0 0, inputCode 5, reserved2 0, outputCode 0, "
       "byteCount 0"},
      {"expect count 2048", &words, false, true, "request count 2048"},
      {"expect count 5", &words, false, false, "request count 2048"},
      {"expect count 5", &input, true, false,
       "no request record (the last call was input)"},
  };
  for (const Case& c : cases) {
    // An input call has no request record, so the pointer is null and an expected count fails with
    // a message of its own.
    const LastCall last{c.inputFilter, c.reply,
                        c.inputFilter ? nullptr : &request};
    const ExpectationResult result = CheckExpectation(Parse(c.expect), &last);
    EXPECT_EQ(result.passed, c.passed) << c.expect;
    EXPECT_EQ(result.actual, c.actual) << c.expect;
  }
  // An expectation before any call has nothing to compare with and fails.
  EXPECT_FALSE(CheckExpectation(Parse("expect empty"), nullptr).passed);
}

// A fifth byte would be shifted out of the 32 bits unnoticed.
TEST(RecordAccess, ANumberOfMoreThanFourBytesBreaksTheContract) {
  // Without contract checks the five-byte call below would not end the process, and the death test
  // would fail.
  if (!kContractsChecked) GTEST_SKIP() << "this build checks no contracts";
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(records::LittleEndianAt(bytes, 4), 0x04030201u);
  EXPECT_DEATH(records::LittleEndianAt(bytes, 5),
               "contract failed: REQUIRES size <= 4");
}

TEST(ReplyView, WordsAreReadWithinTheDataField) {
  KALVORA_ReplyRecord reply = records::FilterReply(false, {0x0102});
  EXPECT_EQ(reply.data[0], 0x02);
  EXPECT_EQ(reply.data[1], 0x01);
  // The count is capped at the 4096 bytes of data, which gives 2048 words.
  reply.byteCount = 0xFFFFFFFF;  // a wrong count reads no further than data
  EXPECT_EQ(records::ReplyWords(reply).size(), 2048u);
  // Three bytes hold one whole word; the odd byte is dropped.
  reply.byteCount = 3;
  EXPECT_EQ(records::ReplyWords(reply), std::vector<uint16_t>{0x0102});
  // A run of two is written out, and a run of three becomes value*length.
  EXPECT_EQ(CompactWords({1, 1, 2, 2, 2, 3}), "1 1 2*3 3");
  EXPECT_EQ(CompactWords({}), "");
}

TEST(RequestDiff, NamesEachChangedField) {
  KALVORA_RequestRecord before{};
  KALVORA_RequestRecord after{};
  EXPECT_TRUE(DiffRequest(before, after).empty());
  after.address = 0x01020304;
  // words is an array of bytes, so 10 is a byte offset, and both changed bytes are reported as one
  // field.
  after.words[10] = 1;
  after.words[11] = 1;
  after.timeStamp[3] = 1;
  const std::vector<FieldChange> changes = DiffRequest(before, after);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].description, "address 0 -> 16909060");
  EXPECT_EQ(changes[1].description,
            "words: 2 of 4096 bytes changed, the first at offset 10");
  // The timestamp is read low byte first, so a 1 in its last byte is 1 << 24 = 16777216.
  EXPECT_EQ(changes[2].after, 16777216u);
}

}  // namespace
}  // namespace modbus_server::scenario
