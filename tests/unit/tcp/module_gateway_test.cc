// The gateway against a stand-in OutputFilter that records its requests.

#include "host/tcp/module_gateway.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "host/records/record_access.h"

namespace modbus_server::tcp {
namespace {

// What the stand-in filter saw and how it answers: emptyReplies empty
// replies first, then words 1, 2, 3, ... (wordsInReply of them, or as many
// as asked when it is negative).
struct FilterScript {
  int emptyReplies = 0;
  int wordsInReply = -1;
  std::vector<KALVORA_RequestRecord> seen;
};
FilterScript* script = nullptr;

KALVORA_ReplyRecord ScriptedFilter(KALVORA_RequestRecord* request) {
  script->seen.push_back(*request);
  KALVORA_ReplyRecord reply = records::FilterReply(false);
  if (request->command != KALVORA_CommandRead ||
      int(script->seen.size()) <= script->emptyReplies) {
    return reply;
  }
  const int words =
      script->wordsInReply >= 0 ? script->wordsInReply : request->count;
  for (int i = 0; i < words; ++i) records::SetWordAt(reply.data, i, i + 1);
  reply.byteCount = 2 * words;
  return reply;
}

uint16_t initWord = 0;
bool started = false;
void RecordInit(uint32_t, const uint16_t* word) { initWord = *word; }
void RecordStart() { started = true; }

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() {
    script = &script_;
    exports_.OutputFilter = ScriptedFilter;
    exports_.InitEx = RecordInit;
    exports_.StartDevice = RecordStart;
  }
  ~GatewayTest() override { script = nullptr; }

  FilterScript script_;
  ModuleExports exports_{};
  uint32_t now_ = 0xFFFFFFF0;
  ModuleGateway gateway_{exports_, [this] { return now_++; }};
  uint16_t words_[8] = {};
};

TEST_F(GatewayTest, StartPassesTheUpdateTimeWord) {
  gateway_.Start(65535);
  EXPECT_EQ(initWord, 65535);
  EXPECT_TRUE(started);
}

TEST_F(GatewayTest, ReadGoesToTheModuleAsTheBlockThatHoldsIt) {
  ASSERT_EQ(gateway_.Read(17, 4, 2048 + 5, 3, words_), ReadResult::kWords);
  ASSERT_EQ(script_.seen.size(), 1u);
  const KALVORA_RequestRecord& request = script_.seen[0];
  EXPECT_EQ(request.command, 0);
  EXPECT_EQ(request.unit, 17);
  EXPECT_EQ(request.functionCode, 4);
  EXPECT_EQ(request.address, 2048u);
  EXPECT_EQ(request.count, kReadBlockWords);
  EXPECT_EQ(records::TimeStamp(request), 0xFFFFFFF0u);
  // The stand-in answers word i of the block with i + 1.
  EXPECT_EQ(std::vector<uint16_t>(words_, words_ + 3),
            (std::vector<uint16_t>{6, 7, 8}));
}

TEST_F(GatewayTest, ReadAcrossABlockEdgeTakesBothBlocks) {
  uint16_t words[125] = {};
  ASSERT_EQ(gateway_.Read(1, 3, 65536 - 2048 - 60, 125, words),
            ReadResult::kWords);
  ASSERT_EQ(script_.seen.size(), 2u);
  EXPECT_EQ(script_.seen[0].address, 65536u - 2 * 2048);
  EXPECT_EQ(script_.seen[1].address, 65536u - 2048);
  // One request, one time stamp.
  EXPECT_EQ(records::TimeStamp(script_.seen[1]),
            records::TimeStamp(script_.seen[0]));
  EXPECT_EQ(words[0], 2048 - 60 + 1);
  EXPECT_EQ(words[59], 2048);
  EXPECT_EQ(words[60], 1);
  EXPECT_EQ(words[124], 65);
}

// Whatever the ranges read, the module sees only the blocks that hold
// them: the number of distinct ranges it registers stays bounded.
TEST_F(GatewayTest, DistinctRangesBecomeFewBlocks) {
  std::set<std::pair<uint32_t, uint16_t>> ranges;
  uint16_t words[125];
  for (uint32_t address = 0; address + 125 <= 65536; address += 61) {
    for (uint16_t count : {1, 2, 60, 125}) {
      ASSERT_EQ(gateway_.Read(1, 3, address, count, words), ReadResult::kWords);
    }
  }
  for (const KALVORA_RequestRecord& request : script_.seen) {
    ranges.insert({request.address, request.count});
  }
  EXPECT_EQ(ranges.size(), 65536 / kReadBlockWords);
}

TEST_F(GatewayTest, EmptyRepliesAreRetriedWithTheSameTimeStamp) {
  script_.emptyReplies = 2;
  EXPECT_EQ(gateway_.Read(1, 3, 0, 2, words_), ReadResult::kWords);
  ASSERT_EQ(script_.seen.size(), 3u);
  EXPECT_EQ(records::TimeStamp(script_.seen[2]),
            records::TimeStamp(script_.seen[0]));
}

TEST_F(GatewayTest, ThreeEmptyRepliesGiveNoWords) {
  script_.emptyReplies = 100;
  EXPECT_EQ(gateway_.Read(1, 3, 0, 2, words_), ReadResult::kNoWords);
  EXPECT_EQ(script_.seen.size(), size_t(kReadAttempts));
}

TEST_F(GatewayTest, AReplyOfTheWrongSizeIsNotPassedOn) {
  script_.wordsInReply = 1;
  EXPECT_EQ(gateway_.Read(1, 3, 0, 2, words_), ReadResult::kWrongCount);
  EXPECT_EQ(words_[0], 0);
}

TEST_F(GatewayTest, WriteAndEraseRecords) {
  const uint16_t words[] = {0x1234, 0xABCD};
  gateway_.Write(2, 16, 70000, 2, words);
  gateway_.Erase(3, 1);
  ASSERT_EQ(script_.seen.size(), 2u);
  const KALVORA_RequestRecord& write = script_.seen[0];
  EXPECT_EQ(write.command, 1);
  EXPECT_EQ(write.unit, 2);
  EXPECT_EQ(write.functionCode, 16);
  EXPECT_EQ(write.address, 70000u);
  EXPECT_EQ(write.count, 2);
  EXPECT_EQ(std::vector<uint8_t>(write.words, write.words + 4),
            (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
  EXPECT_EQ(script_.seen[1].command, 2);
  EXPECT_EQ(script_.seen[1].unit, 3);
  EXPECT_EQ(script_.seen[1].functionCode, 1);
}

// Every write the gateway passes on, compound ones included, and every
// erase, lands in the written parts under the table that its function code
// reaches.
TEST_F(GatewayTest, WritesAndErasesAreNotedInTheWrittenParts) {
  WrittenParts written;
  ModuleGateway gateway(exports_, [this] { return now_; }, &written);
  const uint16_t words[] = {1, 2, 3};
  gateway.Write(1, 15, 10, 3, words);
  gateway.Write(1, 4, 0, 1, words);
  gateway.Write(1, 8, 0, 1, words);  // reaches no table
  script_.emptyReplies = 0;
  gateway.WriteThenRead(2, 100, std::span<const uint16_t>(words, 2), 0, 1,
                        words_);
  gateway.ChangeRegister(2, 200, [](uint16_t v) { return uint16_t(v + 1); });
  gateway.Erase(1, 4);
  const std::vector<TableRanges> tables = written.Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].unit, 1);
  EXPECT_EQ(tables[0].table, Table::kCoils);
  EXPECT_EQ(tables[0].ranges, (std::vector<WordRange>{{10, 3}}));
  EXPECT_EQ(tables[1].unit, 2);
  EXPECT_EQ(tables[1].table, Table::kHoldingRegisters);
  EXPECT_EQ(tables[1].ranges,
            (std::vector<WordRange>{{100, 2}, {200, 1}}));
  // The erased input registers count as changed, though no longer written.
  const std::vector<TableRanges> changed = written.TakeChanges();
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[1].table, Table::kInputRegisters);
  EXPECT_EQ(changed[1].ranges, (std::vector<WordRange>{{0, 1}}));
}

}  // namespace
}  // namespace modbus_server::tcp
