/*
 * Sends hand-made request records through DriverModule::OutputFilter and checks both the replies
 * and the state they leave behind. Time comes only from the stamp in each request, so pacing is
 * tested without a clock. A read has to be registered by an earlier read of the same range before
 * it is answered, which is why most cases read in pairs through PacedRead. The stores, pacing
 * list, erase flag and last address persist between requests, so the order of the calls within a
 * case matters. The fixture starts its module for every case, while the lifecycle cases build
 * their own to vary or omit InitEx and StartDevice.
 */
#include "request/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/test_requests.h"

namespace modbus_server {
namespace {

using testing::IsEmptyReply;
using testing::MakeErase;
using testing::MakeRead;
using testing::MakeRequest;
using testing::MakeWrite;
using testing::ReplyWords;

constexpr uint8_t kHolding = 3;     // function code of holding registers
constexpr uint8_t kNoAreaCode = 7;  // a function code with no area

// A started module with update time 10.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_.InitEx(10);
    module_.StartDevice();
  }

  // The request is taken by value because OutputFilter can lower the count in the record it is
  // given. Cases that check the record afterwards call OutputFilter directly.
  KALVORA_ReplyRecord Serve(KALVORA_RequestRecord request) {
    return module_.OutputFilter(request);
  }
  // Registers the range at `time`, then reads it at time + 1.
  KALVORA_ReplyRecord PacedRead(uint8_t functionCode, uint8_t unit,
                                uint32_t address, uint16_t count,
                                uint32_t time) {
    // The first read must be withheld, so the range must not be registered within the last 10
    // ticks. To read a range again, pass a time at least 10 after its registration. A pending
    // erase would swallow the second read.
    EXPECT_TRUE(IsEmptyReply(
        Serve(MakeRead(functionCode, unit, address, count, time))));
    return Serve(MakeRead(functionCode, unit, address, count, time + 1));
  }

  DriverModule module_;
};

TEST_F(DispatcherTest, AReadIsAnsweredOnlyWhileItsRegistrationIsYoung) {
  Serve(MakeWrite(kHolding, 1, 0, {11, 22, 33}));
  struct Step {
    uint32_t time;
    bool answered;
  };
  // The read at 100 registers the range, and 105 is answered at age 5. At 110 the age is 10, no
  // longer below the update time, so the read is withheld and registers anew; 111 and 119 have
  // ages 1 and 9, and 120 is too old again. Had the answer at 105 renewed the stamp, 110 would
  // have been answered.
  for (const Step& s : {Step{100, false}, Step{105, true}, Step{110, false},
                        Step{111, true}, Step{119, true}, Step{120, false}}) {
    const KALVORA_ReplyRecord reply =
        Serve(MakeRead(kHolding, 1, 0, 3, s.time));
    if (s.answered) {
      EXPECT_EQ(ReplyWords(reply), (std::vector<uint16_t>{11, 22, 33}))
          << "time " << s.time;
    } else {
      EXPECT_TRUE(IsEmptyReply(reply)) << "time " << s.time;
    }
  }
}

TEST_F(DispatcherTest, AnAnsweredReplyHasOnlyItsCodeCountAndWords) {
  Serve(MakeWrite(kHolding, 1, 0, {0xABCD}));
  const KALVORA_ReplyRecord reply = PacedRead(kHolding, 1, 0, 1, 0);
  EXPECT_EQ(reply.reserved0, 0);
  EXPECT_EQ(reply.inputCode, 0);
  EXPECT_EQ(reply.reserved2, 0);
  EXPECT_EQ(reply.outputCode, 8);
  EXPECT_EQ(reply.byteCount, 2u);
  // The low byte of a word comes first: 0xABCD goes out as 0xCD, 0xAB. Everything after the two
  // counted bytes must be zero.
  EXPECT_EQ(reply.data[0], 0xCD);
  EXPECT_EQ(reply.data[1], 0xAB);
  for (size_t i = 2; i < sizeof reply.data; ++i) ASSERT_EQ(reply.data[i], 0);
}

TEST_F(DispatcherTest, UpdateTimeZeroAnswersNoRead) {
  Serve(MakeWrite(kHolding, 1, 0, {1}));
  module_.InitEx(0);
  // No age is below an update time of 0, so each read counts as too old, even one that follows its
  // registration by a single tick.
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_TRUE(IsEmptyReply(Serve(MakeRead(kHolding, 1, 0, 1, t))));
  }
}

TEST(DispatcherLifecycle, NothingIsAnsweredBeforeInitExOrStoredBeforeStart) {
  DriverModule module;
  // The request needs a name because OutputFilter may change it. The same record is sent before
  // and after StartDevice, so only the start can explain the new store.
  KALVORA_RequestRecord write = MakeWrite(kHolding, 1, 0, {5});
  module.OutputFilter(write);
  EXPECT_EQ(module.stores().StoreCount(), 0u) << "no table before start";
  module.StartDevice();
  module.OutputFilter(write);
  EXPECT_EQ(module.stores().StoreCount(), 1u);
  // After InitEx(10) the read at 1 would be answered, one tick after its registration at 0.
  // Without InitEx all three stay withheld.
  for (uint32_t t = 0; t < 3; ++t) {
    KALVORA_RequestRecord read = MakeRead(kHolding, 1, 0, 1, t);
    EXPECT_TRUE(IsEmptyReply(module.OutputFilter(read))) << "no InitEx yet";
  }
}

TEST(DispatcherLifecycle, InitExResetsTimeAndEraseFlagButKeepsTheRest) {
  DriverModule module;
  module.StartDevice();
  // The largest 16-bit value must come back as 65535, not as a negative number.
  module.InitEx(65535);
  EXPECT_EQ(module.runState().updateTime, 65535);
  KALVORA_RequestRecord write = MakeWrite(kHolding, 1, 42, {5}, 77);
  module.OutputFilter(write);
  KALVORA_RequestRecord read = MakeRead(kHolding, 1, 42, 1, 78);
  module.OutputFilter(read);
  // The erase names unit 2, which has no store. It still sets the flag, and it leaves the store
  // and the registration of unit 1 for the checks after the second InitEx.
  KALVORA_RequestRecord erase = MakeErase(kHolding, 2, 79);
  module.OutputFilter(erase);
  ASSERT_EQ(module.runState().erasePending, 1);

  module.InitEx(0);
  EXPECT_EQ(module.runState().updateTime, 0);
  EXPECT_EQ(module.runState().currentTime, 0);
  EXPECT_EQ(module.runState().erasePending, 0);
  EXPECT_EQ(module.runState().lastAddress, 42u);
  EXPECT_EQ(module.pacingList().EntryCount(), 1u);
  EXPECT_EQ(module.stores().StoreCount(), 1u);
}

TEST(DispatcherLifecycle, StartDeviceClearsTheEraseFlagAndBuildsOnce) {
  DriverModule module;
  module.StartDevice();
  KALVORA_RequestRecord erase = MakeErase(kHolding, 1);
  module.OutputFilter(erase);
  module.StartDevice();
  EXPECT_EQ(module.runState().erasePending, 0);
  // A key holds the unit in its high 16 bits and the area in the low ones, so these are areas of
  // unit 0. Comparing the whole list also shows that the second start added no duplicates.
  EXPECT_EQ(module.declaredAreas().keys(), (std::vector<AreaKey>{1, 2, 4, 3}));
}

TEST_F(DispatcherTest, CurrentTimeIsTheSignExtendedTimeStampOfEveryCommand) {
  for (uint8_t command : {0, 1, 2, 3, 255}) {
    KALVORA_RequestRecord request = MakeRequest(static_cast<Command>(command),
                                                kHolding, 1, 0, 1, 0xFFFFFFFEu);
    module_.OutputFilter(request);
    // 0xFFFFFFFE is 2 below 2^32 and so reads as -2 when signed. The plus sign turns the uint8_t
    // into an int, which prints as a number instead of a character.
    EXPECT_EQ(module_.runState().currentTime, -2) << "command " << +command;
  }
}

TEST_F(DispatcherTest, OnlyWritesAndErasesLowerTheHostsCount) {
  struct Case {
    Command command;
    uint16_t count, after;
  };
  // The limit is 2048 words: 2049 and 65535 are cut to it, while 2048 and 7 stay. Reads and the
  // unknown command 3 keep even 65535.
  for (const Case& c :
       {Case{Command::kWrite, 2049, 2048}, Case{Command::kWrite, 65535, 2048},
        Case{Command::kWrite, 2048, 2048}, Case{Command::kErase, 2049, 2048},
        Case{Command::kErase, 7, 7}, Case{Command::kRead, 65535, 65535},
        Case{static_cast<Command>(3), 65535, 65535}}) {
    KALVORA_RequestRecord request =
        MakeRequest(c.command, kHolding, 1, 0, c.count, 5);
    // The fill makes any stray write to these bytes visible, since the whole record is compared
    // and only count may differ.
    std::memset(request.hostBytes0, 0x5C, sizeof request.hostBytes0);
    KALVORA_RequestRecord expected = request;
    expected.count = c.after;
    module_.OutputFilter(request);
    EXPECT_EQ(std::memcmp(&request, &expected, sizeof request), 0)
        << "command " << +static_cast<uint8_t>(c.command) << " count "
        << c.count;
  }
}

TEST_F(DispatcherTest, LongRequestsMove2048Words) {
  std::vector<uint16_t> words(2048);
  // Every word is different and has its top bit set, so a shifted word or a lost high bit shows in
  // the comparison.
  for (size_t i = 0; i < words.size(); ++i) words[i] = 0x8000 + i;
  KALVORA_RequestRecord write = MakeWrite(kHolding, 1, 100, words);
  write.count = 65535;
  module_.OutputFilter(write);
  EXPECT_EQ(write.count, 2048);
  // The shortened write covers words 100 to 2147. All 65535 words would have touched far more than
  // nine pages.
  EXPECT_EQ(module_.stores().FindAreaStore(0x10003)->PageCount(), 9u);

  KALVORA_RequestRecord read = MakeRead(kHolding, 1, 100, 65535, 0);
  module_.OutputFilter(read);
  // The second read repeats the count of 65535 so that it names the range just registered. The
  // reply is cut to 2048 words, or 4096 bytes, but the count in the request stays.
  read = MakeRead(kHolding, 1, 100, 65535, 1);
  const KALVORA_ReplyRecord reply = module_.OutputFilter(read);
  EXPECT_EQ(reply.byteCount, 4096u);
  EXPECT_EQ(ReplyWords(reply), words);
  EXPECT_EQ(read.count, 65535);
}

TEST_F(DispatcherTest, WordsKeepTheirByteOrder) {
  KALVORA_RequestRecord write = MakeWrite(kHolding, 1, 0, {0, 0, 0});
  // words is an array of bytes, so offsets 4 and 5 are the third word. Setting them directly keeps
  // the check independent of how MakeWrite packs words, and the reply must have them at the same
  // offsets.
  write.words[4] = 0x34;
  write.words[5] = 0x12;
  module_.OutputFilter(write);
  const KALVORA_ReplyRecord reply = PacedRead(kHolding, 1, 0, 3, 0);
  EXPECT_EQ(reply.data[4], 0x34);
  EXPECT_EQ(reply.data[5], 0x12);
}

TEST_F(DispatcherTest, UnitsAndTablesAreSeparateMemories) {
  Serve(MakeWrite(3, 1, 0, {1}));
  Serve(MakeWrite(6, 2, 0, {2}));
  Serve(MakeWrite(15, 1, 0, {3}));
  Serve(MakeWrite(4, 1, 0, {4}));
  // Reading with a different function code than the write used shows which codes share a table: 16
  // finds what 3 wrote, 3 finds what 6 wrote, and 1 finds what 15 wrote. Codes 4 and 2 each have
  // their own.
  EXPECT_EQ(ReplyWords(PacedRead(16, 1, 0, 1, 0)), std::vector<uint16_t>{1});
  EXPECT_EQ(ReplyWords(PacedRead(3, 2, 0, 1, 0)), std::vector<uint16_t>{2});
  EXPECT_EQ(ReplyWords(PacedRead(1, 1, 0, 1, 0)), std::vector<uint16_t>{3});
  EXPECT_EQ(ReplyWords(PacedRead(4, 1, 0, 1, 0)), std::vector<uint16_t>{4});
  EXPECT_EQ(ReplyWords(PacedRead(2, 1, 0, 1, 0)).size(), 0u) << "no store";
}

TEST_F(DispatcherTest, UnwrittenWordsReadAsZero) {
  Serve(MakeWrite(kHolding, 1, 300, {9}));
  // The four words are 298 to 301, so the 9 written at 300 comes third.
  EXPECT_EQ(ReplyWords(PacedRead(kHolding, 1, 298, 4, 0)),
            (std::vector<uint16_t>{0, 0, 9, 0}));
}

TEST_F(DispatcherTest, AFreshReadOfZeroWordsCarriesNoWords) {
  Serve(MakeWrite(kHolding, 1, 0, {1}));
  const KALVORA_ReplyRecord reply = PacedRead(kHolding, 1, 0, 0, 0);
  EXPECT_TRUE(IsEmptyReply(reply));
  EXPECT_EQ(module_.runState().lastAddress, 0u);
}

TEST_F(DispatcherTest, AReadBeyondTheBoundIsEmptyButPassesPacing) {
  Serve(MakeWrite(kHolding, 1, 0, {1}));
  // 4294967290 + 6 is 2^32, one more than 32 bits hold, and is refused. With 5 words the sum is
  // 4294967295, which is still accepted. The last address shows that the refused read got past
  // pacing.
  const KALVORA_ReplyRecord reply = PacedRead(kHolding, 1, 4294967290u, 6, 0);
  EXPECT_TRUE(IsEmptyReply(reply));
  EXPECT_EQ(module_.runState().lastAddress, 4294967290u);
  EXPECT_EQ(ReplyWords(PacedRead(kHolding, 1, 4294967290u, 5, 10)),
            std::vector<uint16_t>(5, 0));
}

TEST_F(DispatcherTest, AWriteBeyondTheBoundStoresNothing) {
  // The write is refused as a whole: the first five words would fit, yet no page is made. The last
  // address moves all the same.
  Serve(MakeWrite(kHolding, 1, 4294967290u, {1, 2, 3, 4, 5, 6}));
  const AreaStore* store = module_.stores().FindAreaStore(0x10003);
  ASSERT_NE(store, nullptr) << "the store is created before the refusal";
  EXPECT_EQ(store->PageCount(), 0u);
  EXPECT_EQ(module_.runState().lastAddress, 4294967290u);
}

TEST_F(DispatcherTest, LastAddressFollowsWritesAndReadsThatPassPacing) {
  Serve(MakeWrite(kHolding, 1, 40, {1}));
  EXPECT_EQ(module_.runState().lastAddress, 40u);
  Serve(MakeRead(kHolding, 1, 50, 1, 0));  // withheld: registers only
  EXPECT_EQ(module_.runState().lastAddress, 40u);
  Serve(MakeRead(kHolding, 1, 50, 1, 1));
  EXPECT_EQ(module_.runState().lastAddress, 50u);
  Serve(MakeErase(kHolding, 1, 2));
  EXPECT_EQ(module_.runState().lastAddress, 50u);
}

TEST_F(DispatcherTest, AFunctionCodeWithoutAreaStoresNothingButRegisters) {
  Serve(MakeWrite(kNoAreaCode, 1, 0, {1}));
  EXPECT_EQ(module_.stores().StoreCount(), 0u);
  EXPECT_TRUE(IsEmptyReply(PacedRead(kNoAreaCode, 1, 0, 1, 0)));
  // The read one tick later found the range still fresh, so there is one entry and not two. Even
  // without an area, the unit has a key to register under.
  EXPECT_EQ(module_.pacingList().EntriesOf(MakeAreaKey(1, NoArea)).size(), 1u);
  Serve(MakeErase(kNoAreaCode, 1));
  EXPECT_EQ(module_.runState().erasePending, 1);
}

TEST_F(DispatcherTest, AnUnknownCommandChangesNothingButTheTime) {
  Serve(MakeWrite(kHolding, 1, 7, {1}));
  // These requests name unit 2 and address 9, unlike the write before them, so a store,
  // registration or last address of their own would show below.
  for (uint8_t command : {3, 4, 128, 255}) {
    const KALVORA_ReplyRecord reply = Serve(
        MakeRequest(static_cast<Command>(command), kHolding, 2, 9, 1, 33));
    EXPECT_TRUE(IsEmptyReply(reply));
  }
  EXPECT_EQ(module_.runState().currentTime, 33);
  EXPECT_EQ(module_.runState().lastAddress, 7u);
  EXPECT_EQ(module_.runState().erasePending, 0);
  EXPECT_EQ(module_.stores().StoreCount(), 1u);
  EXPECT_EQ(module_.pacingList().EntryCount(), 0u);
}

TEST_F(DispatcherTest, AnEraseRemovesTheWholeStoreOfItsKeyOnly) {
  Serve(MakeWrite(kHolding, 1, 0, {1, 2}));
  Serve(MakeWrite(kHolding, 2, 0, {3}));
  KALVORA_RequestRecord erase = MakeErase(kHolding, 1);
  // The address and count name a single word, but an erase goes by the key alone and takes the
  // whole store.
  erase.address = 1;
  erase.count = 1;
  module_.OutputFilter(erase);
  EXPECT_EQ(module_.stores().FindAreaStore(0x10003), nullptr);
  EXPECT_NE(module_.stores().FindAreaStore(0x20003), nullptr);
  // A new write starts from a fresh store.
  Serve(MakeWrite(kHolding, 1, 1, {9}));
  EXPECT_EQ(module_.stores().FindAreaStore(0x10003)->PageCount(), 1u);
}

TEST_F(DispatcherTest, TheFirstReadAfterAnEraseIsSwallowedWhateverItsKey) {
  const AreaKey keyB = 0x20003;
  Serve(MakeWrite(kHolding, 2, 0, {5}));
  Serve(MakeRead(kHolding, 2, 0, 1, 100));  // B registered at 100
  Serve(MakeErase(kHolding, 1, 101));       // erase A

  // A has no store now: empty, and the flag stays.
  Serve(MakeRead(kHolding, 1, 0, 1, 102));
  // The range was registered at 102, so this read passes pacing and fails only for want of a
  // store. That is not enough to use up the flag.
  Serve(MakeRead(kHolding, 1, 0, 1, 103));
  EXPECT_EQ(module_.runState().erasePending, 1);

  // B is fresh and has a store: swallowed, flag cleared, restamped.
  EXPECT_TRUE(IsEmptyReply(Serve(MakeRead(kHolding, 2, 0, 1, 104))));
  EXPECT_EQ(module_.runState().erasePending, 0);
  EXPECT_EQ(module_.pacingList().EntriesOf(keyB).front().registeredAt, 104u);
  // At 113 the age is 9 from the restamp at 104 and the read is answered; counted from 100 it
  // would be 13, and the read would be withheld.
  EXPECT_EQ(ReplyWords(Serve(MakeRead(kHolding, 2, 0, 1, 113))),
            std::vector<uint16_t>{5})
      << "age counts from 104";
}

TEST_F(DispatcherTest, ReadsThatFailLeaveTheEraseFlagSet) {
  Serve(MakeWrite(kHolding, 1, 0, {5}));
  // Unit 9 has no store, but erasing it sets the flag just the same.
  Serve(MakeErase(kHolding, 9));
  Serve(MakeRead(kHolding, 1, 0, 1, 0));            // withheld
  Serve(MakeRead(kHolding, 1, 4294967295u, 1, 0));  // withheld
  Serve(MakeRead(kHolding, 1, 4294967295u, 1, 1));  // beyond the bound
  EXPECT_EQ(module_.runState().erasePending, 1);
  // The range was registered at 0, so without the flag this read would be answered. It is the
  // first one to use the flag up.
  EXPECT_TRUE(IsEmptyReply(Serve(MakeRead(kHolding, 1, 0, 1, 1))));
  EXPECT_EQ(module_.runState().erasePending, 0);
}

TEST(InputFilter, ReturnsTheConstantReply) {
  const KALVORA_ReplyRecord reply = DriverModule::InputFilter();
  // Looking at the record as raw bytes covers every field at once: byte 1 must be 5 and the rest
  // 0.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&reply);
  for (size_t i = 0; i < sizeof reply; ++i) {
    ASSERT_EQ(bytes[i], i == 1 ? 5 : 0) << "byte " << i;
  }
}

}  // namespace
}  // namespace modbus_server
