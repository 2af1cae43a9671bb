// Drives the built module (MODBUS_SERVER.so, or MODBUS_SERVER.dll under
// Wine) through the platform loader, as a host would. Buffers are filled
// with marker bytes beforehand, so that every check shows exactly which
// bytes an export writes. Each test loads the module afresh, so that it
// starts from the state of a new load.

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/loader/module_loader.h"
#include "host/port/port.h"
#include "request/device_table.h"
#include "tests/support/test_requests.h"

namespace modbus_server {
namespace {

using testing::IsEmptyReply;
using testing::MakeErase;
using testing::MakeRead;
using testing::MakeWrite;
using testing::ReplyWords;

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// Two markers, so that a byte written with the value of one marker still
// shows up under the other.
constexpr uint8_t kMarkers[] = {0xAA, 0x55};

// Function codes. A request's command alone says whether it reads or
// writes; the code only selects the table, so reads use these two as well.
constexpr uint8_t kFcWriteMultipleRegisters = 16;  // holding registers
// The erase test writes with this code too, which fills a second table beside that of code 16.
constexpr uint8_t kFcReadInputRegisters = 4;       // input registers

// The 40 texts of update-time choices 0 to 39; index 39 lies past the list.
constexpr const char* kChoiceTexts[] = {
    "0",   "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9",
    "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "4.5", "5",   "6",
    "7",   "8",   "9",   "10",  "11",  "12",  "13",  "14",  "15",  "16",
    "17",  "18",  "19",  "20",  "21",  "22",  "23",  "24",  "25",  "26"};

std::string ModulePath() { return port::NativePath(MODBUS_SERVER_MODULE_PATH); }

// The first offset at which the buffers differ, or -1 when they are equal.
long FirstDifference(const Bytes& actual, const Bytes& expected) {
  // A size mismatch gives -2, which can be taken neither for "equal" nor for an offset.
  if (actual.size() != expected.size()) return -2;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) return static_cast<long>(i);
  }
  return -1;
}

// Does no bounds check, so offset + size must lie within the buffer. Passing 14 for "MODBUS
// SERVER" copies its 13 characters and the NUL.
void Put(Bytes& buffer, size_t offset, const void* data, size_t size) {
  std::memcpy(buffer.data() + offset, data, size);
}

// The type fixes how many bytes are expected to change, so callers spell it out: PutValue<uint8_t>
// at 54 leaves the marker in byte 55, where a uint32_t would clear 54 to 57.
template <typename T>
void PutValue(Bytes& buffer, size_t offset, T value) {
  Put(buffer, offset, &value, sizeof value);
}

// A buffer of `size` marker bytes with `text` and its NUL at the start.
Bytes MarkedText(size_t size, uint8_t marker, const char* text) {
  Bytes expected(size, marker);
  Put(expected, 0, text, std::strlen(text) + 1);
  return expected;
}

// Holds one loaded module and sends requests to it. Write and Read build a request, pass it
// through Send to OutputFilter and check the reply. Time reaches the module as a field of the
// request, so tests choose their own clock values and need no waiting.
class ModuleTest : public ::testing::Test {
 protected:
  // If Load fails its assertion here, gtest skips the test body, so the tests can use m() without
  // checking module_.
  void SetUp() override { Load(); }

  void Load() {
    std::string error;
    module_ = LoadedModule::Load(ModulePath(), &error);
    ASSERT_NE(module_, nullptr) << error;
  }

  // Dereferences module_, so it must not be called between module_.reset() and the next successful
  // Load.
  const ModuleExports& m() const { return module_->exports(); }

  // Takes the request by value, so a count that OutputFilter changes is changed in this copy and
  // lost to the caller. A test of that change has to call OutputFilter directly.
  KALVORA_ReplyRecord Send(KALVORA_RequestRecord request) {
    return m().OutputFilter(&request);
  }
  // The empty reply is expected whether the words are stored or dropped, so passing here does not
  // show that a write took effect. A later Read has to show that.
  void Write(uint8_t functionCode, uint8_t unit, uint32_t address,
             const Words& words) {
    EXPECT_TRUE(
        IsEmptyReply(Send(MakeWrite(functionCode, unit, address, words))));
  }
  // The words of a read reply; empty for an empty reply.
  Words Read(uint8_t functionCode, uint8_t unit, uint32_t address,
             uint16_t count, uint32_t time) {
    const KALVORA_ReplyRecord reply =
        Send(MakeRead(functionCode, unit, address, count, time));
    // Checked on empty replies as well as on those with words.
    EXPECT_EQ(reply.outputCode, KALVORA_OutputFilterCode);
    return ReplyWords(reply);
  }
  // The word lives just for the duration of this call, so the tests rely on the module having
  // taken its value before InitEx returns.
  void InitEx(uint16_t word) { m().InitEx(0, &word); }

  // Everything the description and panel exports give, as one text.
  std::string DescriptionSnapshot() const;

  // gtest builds a new fixture object for each TEST_F, so no two tests share this pointer.
  std::unique_ptr<LoadedModule> module_;
};

std::string ModuleTest::DescriptionSnapshot() const {
  std::string snapshot;
  // Zeroed because the export leaves some bytes alone and the whole record goes into the snapshot.
  // Stray stack bytes there would make two equal descriptions differ.
  KALVORA_AttributeRecord attribute{};
  snapshot += std::to_string(m().GetAttributeEx(&attribute));
  // Appended with an explicit size, since the raw record contains NUL bytes that would end a C
  // string early. Comparing two std::string values looks past such bytes too.
  snapshot.append(reinterpret_cast<const char*>(&attribute), sizeof attribute);
  KALVORA_DeviceTypeRecord rows[kDeviceTableRows]{};
  uint32_t rowCount = 0;
  m().GetDeviceTableEx(rows, &rowCount);
  snapshot += std::to_string(rowCount);
  snapshot.append(reinterpret_cast<const char*>(rows), sizeof rows);
  // Shared by the labels and the choice texts; the longest of them takes 27 bytes with its NUL.
  char text[64] = {};
  m().TimeoutDescription(text);
  snapshot += text;
  m().TurnAroundDescription(text);
  snapshot += text;
  for (uint32_t i = 0; i < 40; ++i) {
    m().TimeoutComboData(i, text);
    snapshot += std::string(text) + "|";
  }
  // Starting from 1 keeps a low limit that was not written apart from the 0 that the export gives.
  uint32_t low = 1, high = 1;
  m().TurnAroundLineData(&low, &high);
  snapshot += std::to_string(low) + "-" + std::to_string(high);
  snapshot += std::to_string(m().TimeoutComboNo());
  snapshot += std::to_string(m().TurnAroundType());
  snapshot += std::to_string(m().ParameterEnable());
  snapshot += m().ShaSign();
  return snapshot;
}

TEST_F(ModuleTest, EveryExportResolvesByNameToItsOwnAddress) {
  const port::DynamicLibrary& library = module_->library();
  std::vector<void*> addresses;
  for (const ExportName& e : kExportNames) {
    void* address = library.Symbol(e.name);
    ASSERT_NE(address, nullptr) << e.name;
    // Compares each address with those found before it, so every pair is checked once. Two names
    // bound to one function fail here, as would happen if a linker folded identical functions
    // together.
    for (void* other : addresses) EXPECT_NE(address, other) << e.name;
    addresses.push_back(address);
  }
  // Undecorated names only.
  EXPECT_EQ(library.Symbol("_KALVORA_DRV_InitEx"), nullptr);
  // The stdcall form of the name, where 8 stands for two 4-byte arguments; the line above tries
  // the 32-bit cdecl form with its leading underscore.
  EXPECT_EQ(library.Symbol("KALVORA_DRV_InitEx@8"), nullptr);
}

TEST_F(ModuleTest, EveryOrdinalResolvesToTheExportOfThatName) {
  if (!port::DynamicLibrary::HasOrdinals()) {
    GTEST_SKIP() << "a native shared library has no export ordinals";
  }
  const port::DynamicLibrary& library = module_->library();
  for (const ExportName& e : kExportNames) {
    void* byOrdinal = library.SymbolByOrdinal(e.ordinal);
    ASSERT_NE(byOrdinal, nullptr) << "ordinal " << e.ordinal;
    EXPECT_EQ(byOrdinal, library.Symbol(e.name))
        << "ordinal " << e.ordinal << " is not " << e.name;
  }
  // An extra export that was given the next ordinal would show up here.
  EXPECT_EQ(library.SymbolByOrdinal(kExportCount + 1), nullptr);
}

// The bytes not set in the expected buffer must keep the marker: 14 to 49, 55, 62 to 67, 72 to 79
// and 82 to 99. A module that clears the record first, or writes a wider field, fails on the first
// such byte.
TEST_F(ModuleTest, GetAttributeExWritesOnlyTheConstantFields) {
  for (uint8_t marker : kMarkers) {
    Bytes buffer(100, marker);
    Bytes expected(100, marker);
    Put(expected, 0, "MODBUS SERVER", 14);
    PutValue<uint32_t>(expected, 50, 0x360096);
    PutValue<uint8_t>(expected, 54, 0);
    PutValue<uint32_t>(expected, 56, 0);
    PutValue<uint16_t>(expected, 60, 0);
    PutValue<uint32_t>(expected, 68, 0);
    PutValue<uint16_t>(expected, 80, 1);
    EXPECT_EQ(m().GetAttributeEx(
                  reinterpret_cast<KALVORA_AttributeRecord*>(buffer.data())),
              1u);
    // The unary plus turns the uint8_t into an int, so the message shows 170 or 85 and not a raw
    // character.
    EXPECT_EQ(FirstDifference(buffer, expected), -1) << "marker " << +marker;
  }
}

TEST_F(ModuleTest, GetDeviceTableExWritesTheFourRowsAndTheCount) {
  for (uint8_t marker : kMarkers) {
    Bytes rows(1900, marker);
    // The count sits at offset 4 of 12, which leaves four guard bytes on either side of it.
    Bytes count(12, marker);
    m().GetDeviceTableEx(
        reinterpret_cast<KALVORA_DeviceTypeRecord*>(rows.data()),
        reinterpret_cast<uint32_t*>(count.data() + 4));
    Bytes expectedRows(1900, marker);
    Put(expectedRows, 0, DeviceTable, sizeof DeviceTable);
    Bytes expectedCount(12, marker);
    PutValue<uint32_t>(expectedCount, 4, 4);
    EXPECT_EQ(FirstDifference(rows, expectedRows), -1) << "marker " << +marker;
    EXPECT_EQ(FirstDifference(count, expectedCount), -1)
        << "marker " << +marker;
  }
  // The comparison above takes its expected bytes from DeviceTable itself, so it would still pass
  // after a wrong edit to that table. The literals below pin the content.
  KALVORA_DeviceTypeRecord rows[kDeviceTableRows];
  uint32_t rowCount = 0;
  m().GetDeviceTableEx(rows, &rowCount);
  const char* const typeNames[] = {"0x", "1x", "3x", "4x"};
  const char* const typeCodes[] = {"2", "1", "9", "11"};
  for (uint32_t i = 0; i < kDeviceTableRows; ++i) {
    EXPECT_STREQ(rows[i].typeName, typeNames[i]);
    EXPECT_STREQ(rows[i].typeCode, typeCodes[i]);
    EXPECT_STREQ(rows[i].maxAddress, "65535");
  }
}

TEST_F(ModuleTest, LabelsTakeExactlyTheirTextAndNul) {
  for (uint8_t marker : kMarkers) {
    Bytes update(40, marker);
    m().TimeoutDescription(reinterpret_cast<char*>(update.data()));
    EXPECT_EQ(
        FirstDifference(update, MarkedText(40, marker, "Update time (sec) :")),
        -1);
    Bytes delay(40, marker);
    m().TurnAroundDescription(reinterpret_cast<char*>(delay.data()));
    EXPECT_EQ(FirstDifference(
                  delay, MarkedText(40, marker, "Send response delay (ms) :")),
              -1);
  }
  static_assert(sizeof "Update time (sec) :" == 20);
  static_assert(sizeof "Send response delay (ms) :" == 27);
}

TEST_F(ModuleTest, EveryChoiceTextTakesExactlyItsTextAndNul) {
  for (uint8_t marker : kMarkers) {
    for (uint32_t index = 0; index < std::size(kChoiceTexts); ++index) {
      // A new buffer for each index, so that nothing is left from the text before. After "4.5" at
      // index 17, "5" at index 18 must take two bytes and leave byte 2 as the marker.
      Bytes text(16, marker);
      m().TimeoutComboData(index, reinterpret_cast<char*>(text.data()));
      EXPECT_EQ(
          FirstDifference(text, MarkedText(16, marker, kChoiceTexts[index])),
          -1)
          << "index " << index << " gave \""
          << reinterpret_cast<const char*>(text.data()) << "\"";
    }
  }
}

TEST_F(ModuleTest, LineDataWritesFourBytesThroughEachPointer) {
  for (uint8_t marker : kMarkers) {
    Bytes low(12, marker), high(12, marker);
    m().TurnAroundLineData(reinterpret_cast<uint32_t*>(low.data() + 4),
                           reinterpret_cast<uint32_t*>(high.data() + 4));
    Bytes expectedLow(12, marker), expectedHigh(12, marker);
    PutValue<uint32_t>(expectedLow, 4, 0);
    // The value would fit in two bytes, but bytes 6 and 7 must become zero as well, so a 16-bit
    // write fails here.
    PutValue<uint32_t>(expectedHigh, 4, 65535);
    EXPECT_EQ(FirstDifference(low, expectedLow), -1);
    EXPECT_EQ(FirstDifference(high, expectedHigh), -1);
  }
}

TEST_F(ModuleTest, ConstantResults) {
  EXPECT_EQ(m().ParameterEnable(), 3);
  EXPECT_EQ(m().TurnAroundType(), 1);
  // With 39 choices the last one is index 38, "25". The text "26" for index 39 is outside this
  // count.
  EXPECT_EQ(m().TimeoutComboNo(), 39u);
}

TEST_F(ModuleTest, SignatureIsShaAndFortyLowercaseHexDigitsAtOneAddress) {
  const char* signature = m().ShaSign();
  ASSERT_NE(signature, nullptr);
  // Copied now because the later calls must return this same pointer; comparing through it would
  // compare the text with itself.
  const std::string text = signature;
  // Four characters of "SHA:" and 40 digits.
  ASSERT_EQ(text.size(), 44u) << text;
  EXPECT_EQ(text.substr(0, 4), "SHA:");
  for (char c : text.substr(4)) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
  }
  InitEx(10);
  m().StartDevice();
  // On two const char* values EXPECT_EQ compares addresses, not text. The text is compared
  // separately below.
  EXPECT_EQ(m().ShaSign(), signature);
  EXPECT_EQ(m().ShaSign(), signature);
  EXPECT_EQ(std::string(m().ShaSign()), text);
}

TEST_F(ModuleTest, DescriptionIsTheSameThroughTheWholeLifecycle) {
  const std::string atLoad = DescriptionSnapshot();
  InitEx(10);
  EXPECT_EQ(DescriptionSnapshot(), atLoad);
  m().StartDevice();
  Write(kFcWriteMultipleRegisters, 1, 0, {1, 2});
  Read(kFcWriteMultipleRegisters, 1, 0, 2, 100);
  EXPECT_EQ(DescriptionSnapshot(), atLoad);
  m().CloseDevice();
  EXPECT_EQ(DescriptionSnapshot(), atLoad);
}

TEST_F(ModuleTest, InputFilterReturnsTheConstantReply) {
  const KALVORA_ReplyRecord expected = records::FilterReply(true);
  // The first round runs on a newly loaded module, the second after InitEx and StartDevice, and
  // both must give the same bytes.
  for (int round = 0; round < 2; ++round) {
    const KALVORA_ReplyRecord reply = m().InputFilter();
    EXPECT_EQ(std::memcmp(&reply, &expected, sizeof reply), 0);
    InitEx(10);
    m().StartDevice();
  }
}

TEST_F(ModuleTest, OutputFilterWritesOnlyAnOversizedWriteCount) {
  InitEx(10);
  m().StartDevice();
  for (Command command : {Command::kWrite, Command::kRead, Command::kErase}) {
    KALVORA_RequestRecord request;
    // Gives the fields not set below a known value, so that a write to any of them shows in the
    // memcmp.
    std::memset(&request, 0xAA, sizeof request);
    request.command = static_cast<uint8_t>(command);
    request.unit = 1;
    request.functionCode = 3;
    request.address = 0;
    request.count = 65535;
    KALVORA_RequestRecord expected = request;
    // The count of an erase is cut to the limit just as that of a write, while a read keeps its
    // 65535.
    if (command != Command::kRead) expected.count = KALVORA_MaxRequestWords;
    m().OutputFilter(&request);
    EXPECT_EQ(std::memcmp(&request, &expected, sizeof request), 0)
        << "command " << +request.command;
  }
}

TEST_F(ModuleTest, ReadsGetNoWordsBeforeInitEx) {
  m().StartDevice();
  Write(kFcWriteMultipleRegisters, 1, 0, {1, 2, 3});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 3, 1), Words{});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 3, 2), Words{});
  InitEx(0);
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 3, 3), Words{});
  // The words were stored all along; InitEx keeps them.
  InitEx(10);
  // The last read was at time 3, so an age of 97 is past the update time of 10 and this read gets
  // nothing. It starts a new age at 100, and the read at 105 is answered at age 5.
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 3, 100), Words{});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 3, 105), (Words{1, 2, 3}));
}

TEST_F(ModuleTest, WriteBeforeStartDeviceIsDroppedAndDataSurvivesClose) {
  InitEx(10);
  Write(kFcWriteMultipleRegisters, 1, 0, {7, 8});
  m().StartDevice();
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 100), Words{});
  // The empty result at 100 proves little, since a first read gets no words even when they are
  // stored. At 101 stored words would be returned, so this is the check that the write was
  // dropped.
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 101), Words{})
      << "no store";

  Write(kFcWriteMultipleRegisters, 1, 0, {7, 8});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 102), (Words{7, 8}));
  m().CloseDevice();
  // All reads up to 104 stay within 10 of the registration at 100, so an empty result here would
  // mean lost data and not an aged registration.
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 103), (Words{7, 8}));
  m().StartDevice();
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 104), (Words{7, 8}));
}

TEST_F(ModuleTest, UnloadReleasesTheMemory) {
  InitEx(10);
  m().StartDevice();
  Write(kFcWriteMultipleRegisters, 1, 0, {5});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 100), Words{});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 101), Words{5});
  // Must come before Load, which opens the new module before its assignment releases the old one.
  // The platform loader counts references, so a module still held would be handed out again with
  // its memory intact.
  module_.reset();
  Load();
  InitEx(10);
  m().StartDevice();
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 100), Words{});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 101), Words{})
      << "no store";
}

TEST_F(ModuleTest, ReadsAreAnsweredWhileTheirRegistrationIsYoung) {
  InitEx(10);
  m().StartDevice();
  Write(kFcWriteMultipleRegisters, 1, 40, {0x1234, 0xBEEF});
  struct Step {
    uint32_t time;
    bool answered;
  };
  // With an update time of 10, the read at 100 registers and the one at 105 is answered at age 5
  // without restarting the age. At 110 the age is 10, no longer below the limit, so that read gets
  // nothing and registers anew; 111 is then answered at age 1.
  for (const Step& step :
       {Step{100, false}, Step{105, true}, Step{110, false}, Step{111, true}}) {
    const Words expected = step.answered ? Words{0x1234, 0xBEEF} : Words{};
    EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 40, 2, step.time), expected)
        << "time " << step.time;
  }
}

TEST_F(ModuleTest, UpdateTimeWordIsTakenUnsigned) {
  // Taken as a signed 16-bit number this word would be -1, and no age would be below it. Unsigned,
  // age 65534 is still answered and age 70000 is not.
  InitEx(65535);
  m().StartDevice();
  Write(kFcWriteMultipleRegisters, 1, 0, {9});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 0), Words{});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 65534), Words{9});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 1, 70000), Words{});
}

TEST_F(ModuleTest, EraseDropsTheWordsAndSwallowsTheNextAnsweredRead) {
  InitEx(10);
  m().StartDevice();
  Write(kFcWriteMultipleRegisters, 1, 0, {1, 2});
  Write(kFcReadInputRegisters, 1, 0, {3, 4});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 100), Words{});
  EXPECT_EQ(Read(kFcReadInputRegisters, 1, 0, 2, 100), Words{});

  // Erases the words under code 16 alone, but the swallowing is not tied to that table. The read
  // at 102 finds no store and does not use it up, so it falls on the code 4 read at 103, which
  // would otherwise have been answered.
  EXPECT_TRUE(IsEmptyReply(Send(MakeErase(kFcWriteMultipleRegisters, 1, 101))));
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 102), Words{})
      << "no store";
  EXPECT_EQ(Read(kFcReadInputRegisters, 1, 0, 2, 103), Words{}) << "swallowed";
  EXPECT_EQ(Read(kFcReadInputRegisters, 1, 0, 2, 104), (Words{3, 4}));
  // The swallowed read restarted the registration's age at 103.
  EXPECT_EQ(Read(kFcReadInputRegisters, 1, 0, 2, 112), (Words{3, 4}));

  // A new store for the erased key: the old words are gone.
  Write(kFcWriteMultipleRegisters, 1, 0, {9});
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 113), Words{});
  // The store made by the new write holds one word, and the second reads as 0, not as the old 2.
  EXPECT_EQ(Read(kFcWriteMultipleRegisters, 1, 0, 2, 114), (Words{9, 0}));
}

// Sets a locale whose decimal separator is a comma for the C library and
// the C++ global locale, and restores both on destruction.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() : savedCpp_(std::locale()) {
    // A null name just queries the locale. The result is copied into a string because later
    // setlocale calls may overwrite the buffer it points to.
    savedC_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : kCandidates) {
      // Being accepted is not enough: a locale that still prints a point is passed over and the
      // next name tried. It stays set meanwhile, which is why the destructor restores even when
      // name_ is empty.
      if (std::setlocale(LC_ALL, name) != nullptr && SeparatorIsComma()) {
        name_ = name;
        break;
      }
    }
    if (!name_.empty()) SetCppGlobalLocale(name_);
  }
  ~CommaDecimalLocale() {
    // Setting a named C++ global locale also sets the C locale, so the C locale has to be restored
    // after it, not before.
    std::locale::global(savedCpp_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }
  // The locale's name, or empty when none of the candidates could be set.
  const std::string& name() const { return name_; }

 private:
  // POSIX names first, then Windows ones; each platform refuses the
  // names it does not know.
  static constexpr const char* kCandidates[] = {
      "de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8",
      "fr_FR",       "German",     "de-DE", "French"};
  // The C++ global locale too, where the C++ library knows the name
  // (libstdc++ on mingw knows only "C" and throws for any other).
  static void SetCppGlobalLocale(const std::string& name) {
    try {
      // An unknown name throws from the std::locale constructor, before anything is changed. The C
      // locale set earlier then stays in force, and the test goes on with that alone.
      std::locale::global(std::locale(name.c_str()));
    } catch (const std::runtime_error&) {
    }
  }
  static bool SeparatorIsComma() {
    char text[16];
    // Asks printf itself, since number formatting is what the test depends on, not the locale's
    // name.
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return std::strcmp(text, "0,5") == 0;
  }

  std::locale savedCpp_;
  std::string savedC_;
  std::string name_;
};

TEST_F(ModuleTest, PanelTextsIgnoreACommaDecimalLocale) {
  // Has to be taken before the next line switches the locale, so that it holds the texts made
  // under the original one.
  const std::string before = DescriptionSnapshot();
  // Lives to the end of the test, so both the skip below and a normal finish restore the locale
  // for the tests that follow in this process.
  CommaDecimalLocale locale;
  if (locale.name().empty()) {
    GTEST_SKIP() << "no locale with a comma decimal separator can be set "
                    "(tools/install-deps generates de_DE.UTF-8)";
  }
  char text[16];
  for (uint32_t index = 0; index < std::size(kChoiceTexts); ++index) {
    m().TimeoutComboData(index, text);
    EXPECT_STREQ(text, kChoiceTexts[index])
        << "index " << index << " under " << locale.name();
  }
  EXPECT_EQ(DescriptionSnapshot(), before) << "under " << locale.name();
}

}  // namespace
}  // namespace modbus_server
