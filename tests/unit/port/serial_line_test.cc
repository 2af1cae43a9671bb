// SerialLine: the settings it refuses, and the rest on a pair of joined
// pseudo-terminals that run_on_serial_pair.py makes for the program, with
// the names of their ends in the environment (under Wine, COM ports mapped
// onto them). Run without them, the cases on the pair skip themselves.

#include "host/port/serial_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace modbus_server::port {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Status = SerialLine::Status;
using Clock = std::chrono::steady_clock;

// An unset variable and one set to nothing both give an empty string, so SetUp treats them alike.
// The null check has to come first, because building a std::string from a null pointer is
// undefined.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// A setting that SettingsProblem refuses, and what its error says.
struct BadSetting {
  // what labels the row in a failure message; says is a fragment that must occur somewhere in the
  // error, not the whole text.
  const char* what;
  SerialSettings settings;
  const char* says;
};

SerialSettings Settings(std::string device, uint32_t baud, int dataBits,
                        int stopBits) {
  // parity and rs485 keep the values SerialSettings starts with; Frame and the RS-485 case set
  // them afterwards.
  SerialSettings settings;
  settings.device = std::move(device);
  settings.baud = baud;
  settings.dataBits = dataBits;
  settings.stopBits = stopBits;
  return settings;
}

// Each row spoils one setting and leaves the others usable. The device name "line" need not exist:
// if Open tried the device first, the error would be about the device and the expected fragment
// would be absent.
TEST(SerialLineSettings, BadSettingsAreRefusedBeforeAnythingOpens) {
  const BadSetting cases[] = {
      {"no device", Settings("", 19200, 8, 1), "no serial device"},
      {"baud 0", Settings("line", 0, 8, 1), "baud rate of 0"},
      {"9 data bits", Settings("line", 19200, 9, 1), "not 9"},
      {"5 data bits", Settings("line", 19200, 5, 1), "not 5"},
      {"0 stop bits", Settings("line", 19200, 8, 0), "not 0"},
      {"3 stop bits", Settings("line", 19200, 8, 3), "not 3"},
  };
  for (const BadSetting& bad : cases) {
    std::vector<std::string> notes;
    std::string error;
    EXPECT_EQ(SerialLine::Open(bad.settings, &notes, &error), nullptr)
        << bad.what;
    EXPECT_NE(error.find(bad.says), std::string::npos)
        << bad.what << ": " << error;
  }
}

class SerialLineTest : public testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running. Only device_ decides; the other names
  // are taken to be set along with it.
  void SetUp() override {
    device_ = Environment("MODBUS_SERVER_SERIAL_DEVICE");
    alias_ = Environment("MODBUS_SERVER_SERIAL_ALIAS");
    peer_ = Environment("MODBUS_SERVER_SERIAL_PEER");
    missing_ = Environment("MODBUS_SERVER_SERIAL_MISSING");
    control_ = Environment("MODBUS_SERVER_SERIAL_CONTROL");
    if (device_.empty()) {
      GTEST_SKIP() << "no serial pair: run by run_on_serial_pair.py";
    }
  }

  // The baud rate is fixed at 19200; a case that needs another one overwrites it in the returned
  // settings.
  static SerialSettings Frame(const std::string& device, int dataBits,
                              Parity parity, int stopBits) {
    SerialSettings settings = Settings(device, 19200, dataBits, stopBits);
    settings.parity = parity;
    return settings;
  }

  // An end opened as 8N1, which every line keeps; fails the case when it
  // does not open.
  static std::unique_ptr<SerialLine> OpenPlain(const std::string& device) {
    std::vector<std::string> notes;
    std::string error;
    auto line =
        SerialLine::Open(Frame(device, 8, Parity::kNone, 1), &notes, &error);
    // A function that returns a value cannot use ASSERT, so a failed open is recorded here and
    // null is still returned. Callers have to check the pointer before using it.
    EXPECT_NE(line, nullptr) << error;
    // notes.front() is evaluated only when the expectation fails, that is, when there is at least
    // one note, so it is not called on an empty vector.
    EXPECT_TRUE(notes.empty()) << notes.front();
    return line;
  }

  // Reads until count bytes have come or seconds have passed.
  static std::string ReadBytes(SerialLine& line, size_t count,
                               int seconds = 10) {
    // The result can be shorter than count when time runs out, and longer when the last read
    // brings extra bytes. Comparing it with the exact text catches both.
    std::string bytes;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(seconds);
    while (bytes.size() < count && Clock::now() < deadline) {
      uint8_t room[512];
      size_t received = 0;
      std::string error;
      // Waiting in slices of 100 ms keeps the overrun of the deadline to about one slice. A
      // timeout or an interrupt just leads to another turn of the loop, so this helper does not
      // report interrupts.
      const Status status =
          line.Read(room, milliseconds(100), &received, &error);
      EXPECT_NE(status, Status::kFailed) << error;
      if (status == Status::kFailed) break;
      if (status == Status::kBytes) {
        bytes.append(reinterpret_cast<const char*>(room), received);
      }
    }
    return bytes;
  }

  // Reads what the pair still holds for end, until it has been quiet for
  // a while, so that the next case finds the pair empty.
  static void Drain(const std::string& end) {
    // This opens the end itself, so it suits an end that the case has not opened. The line closes
    // on return. The loop stops at the first result other than kBytes, be it 300 ms of silence or
    // a failure.
    auto line = OpenPlain(end);
    if (!line) return;
    uint8_t room[4096];
    size_t received = 0;
    std::string error;
    while (line->Read(room, milliseconds(300), &received, &error) ==
           Status::kBytes) {
    }
  }

  // The failure is recorded here and also returned, so that a caller can stop with ASSERT_TRUE,
  // while a helper thread can ignore the result.
  static bool WriteText(SerialLine& line, const std::string& text) {
    std::string error;
    const bool written = line.Write(
        {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &error);
    EXPECT_TRUE(written) << error;
    return written;
  }

  // Asks run_on_serial_pair.py to unplug or plug in the pair, and waits
  // until it has.
  void AskThePair(const std::string& request) const {
    // The handshake uses files in the control directory: creating an empty file named "unplug" is
    // the request, and "unplug.done" is the answer. A failed ASSERT leaves only this method, so
    // the calling case carries on.
    const std::string asked = control_ + "/" + request;
    const std::string done = asked + ".done";
    std::FILE* file = std::fopen(asked.c_str(), "w");
    ASSERT_NE(file, nullptr) << asked;
    std::fclose(file);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    // Opening for reading serves as the test that the answer exists; the handle from the
    // successful try is closed after the loop.
    while ((file = std::fopen(done.c_str(), "r")) == nullptr) {
      ASSERT_LT(Clock::now(), deadline) << "the pair did not " << request;
      std::this_thread::sleep_for(milliseconds(10));
    }
    std::fclose(file);
    // Removing the answer keeps a later request of the same name from taking it for its own.
    std::remove(done.c_str());
  }

  // device_ and peer_ are the two joined ends, and alias_ is a second name for device_. missing_
  // is a name that does not open, and control_ is the directory AskThePair puts its requests in.
  std::string device_;
  std::string alias_;
  std::string peer_;
  std::string missing_;
  std::string control_;
};

TEST_F(SerialLineTest, BytesCrossInBothDirections) {
  auto line = OpenPlain(device_);
  auto peer = OpenPlain(peer_);
  ASSERT_TRUE(line && peer);

  ASSERT_TRUE(WriteText(*peer, "request"));
  EXPECT_EQ(ReadBytes(*line, 7), "request");
  ASSERT_TRUE(WriteText(*line, "response"));
  EXPECT_EQ(ReadBytes(*peer, 8), "response");

  // More than one read takes, every byte value, each way.
  std::string block;
  // 7 and 256 share no factor, so any 256 consecutive values of i give every byte once, and 3000
  // go round more than eleven times. Bytes a terminal may act on, such as 0x0D and 0x11, are among
  // them and must arrive unchanged. ReadBytes needs at least six reads of 512 for the block.
  for (int i = 0; i < 3000; ++i) block += static_cast<char>(i * 7);
  ASSERT_TRUE(WriteText(*peer, block));
  EXPECT_EQ(ReadBytes(*line, block.size()), block);
  ASSERT_TRUE(WriteText(*line, block));
  EXPECT_EQ(ReadBytes(*peer, block.size()), block);
}

TEST_F(SerialLineTest, TheDeviceOpensUnderItsOtherName) {
  auto line = OpenPlain(alias_);
  auto peer = OpenPlain(peer_);
  ASSERT_TRUE(line && peer);
  ASSERT_TRUE(WriteText(*peer, "via alias"));
  EXPECT_EQ(ReadBytes(*line, 9), "via alias");
}

// A pseudo-terminal keeps no parity and no 7-bit characters, and refuses a
// change of those alone: each frame opens twice, since the second open
// changes nothing else. What it cannot keep is a note, and bytes pass.
TEST_F(SerialLineTest, AFrameThatThePseudoTerminalCannotKeepIsANote) {
  struct Case {
    int dataBits;
    Parity parity;
    int stopBits;
  };
  const Case cases[] = {
      {8, Parity::kNone, 1}, {8, Parity::kEven, 1}, {8, Parity::kOdd, 1},
      {7, Parity::kNone, 1}, {7, Parity::kEven, 2}, {8, Parity::kNone, 2},
  };
  auto peer = OpenPlain(peer_);
  ASSERT_TRUE(peer);
  for (const Case& frame : cases) {
    const std::string name =
        FrameText(frame.dataBits, frame.parity, frame.stopBits);
    // Stop bits play no part here: 8N2 is kept as asked and must open without a note.
    const bool kept = frame.dataBits == 8 && frame.parity == Parity::kNone;
    for (int open = 0; open < 2; ++open) {
      std::vector<std::string> notes;
      std::string error;
      auto line = SerialLine::Open(
          Frame(device_, frame.dataBits, frame.parity, frame.stopBits), &notes,
          &error);
      ASSERT_NE(line, nullptr) << name << ": " << error;
      if (kept) {
        EXPECT_TRUE(notes.empty()) << name << ": " << notes.front();
        continue;
      }
      ASSERT_EQ(notes.size(), 1u) << name;
      EXPECT_NE(notes[0].find(device_), std::string::npos) << notes[0];
      // The fallback changes data bits and parity but keeps the stop bits asked for: 7E2 is served
      // as 8N2, and 8E1 as 8N1.
      EXPECT_NE(notes[0].find("serving as 8N" + std::to_string(frame.stopBits)),
                std::string::npos)
          << notes[0];
      ASSERT_TRUE(WriteText(*peer, name));
      EXPECT_EQ(ReadBytes(*line, name.size()), name);
    }
  }
}

TEST_F(SerialLineTest, Rs485ModeThatTheDeviceLacksIsANote) {
  SerialSettings settings = Frame(device_, 8, Parity::kNone, 1);
  settings.rs485 = true;
  std::vector<std::string> notes;
  std::string error;
  auto line = SerialLine::Open(settings, &notes, &error);
  ASSERT_NE(line, nullptr) << error;
  // A plain 8N1 open gives no notes, so the single note here comes from the RS-485 request.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("RS-485"), std::string::npos) << notes[0];
}

TEST_F(SerialLineTest, AMissingDeviceIsAClearError) {
  std::vector<std::string> notes;
  std::string error;
  EXPECT_EQ(
      SerialLine::Open(Frame(missing_, 8, Parity::kNone, 1), &notes, &error),
      nullptr);
  const std::string start = "cannot open " + missing_ + ": ";
  // rfind with position 0 tries only the start of the string, so this demands a prefix. The size
  // check after it demands that a reason follows the colon.
  EXPECT_EQ(error.rfind(start, 0), 0u) << error;
  EXPECT_GT(error.size(), start.size()) << "no reason given";
}

// Not measurements: only that a short wait is a wait, an empty one
// returns, and a long one ends when bytes come, not when it is up.
TEST_F(SerialLineTest, AReadWaitsUntilBytesComeOrItsTimeoutIsUp) {
  auto line = OpenPlain(device_);
  auto peer = OpenPlain(peer_);
  ASSERT_TRUE(line && peer);
  uint8_t room[16];
  size_t received = 0;
  std::string error;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(line->Read(room, microseconds(2000), &received, &error),
            Status::kTimeout);
  // The bound is half of the 2000 microseconds asked for, which leaves room for a timer that fires
  // a little early.
  EXPECT_GE(Clock::now() - start, microseconds(1000));
  EXPECT_EQ(line->Read(room, microseconds(0), &received, &error),
            Status::kTimeout);

  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    WriteText(*peer, "x");
  });
  start = Clock::now();
  // Until the join, checks have to be EXPECT: an ASSERT would return while the thread is still
  // joinable, and destroying such a std::thread ends the program.
  EXPECT_EQ(line->Read(room, std::chrono::seconds(30), &received, &error),
            Status::kBytes);
  // Ten seconds lies far above the 50 ms delay and far below the 30 s timeout, so a slow machine
  // passes but a read that sat out its timeout does not.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  writer.join();
}

TEST_F(SerialLineTest, InterruptEndsAReadInProgress) {
  auto line = OpenPlain(device_);
  ASSERT_TRUE(line);
  std::thread interrupter([&] {
    // The pause lets the read begin first. Should the interrupt still win the race, the read ends
    // the same way, as the next case shows.
    std::this_thread::sleep_for(milliseconds(50));
    line->Interrupt();
  });
  uint8_t room[16];
  size_t received = 0;
  std::string error;
  EXPECT_EQ(line->Read(room, std::chrono::seconds(30), &received, &error),
            Status::kInterrupted);
  interrupter.join();
}

TEST_F(SerialLineTest, AnInterruptBeforeAReadEndsThatReadOnly) {
  auto line = OpenPlain(device_);
  auto peer = OpenPlain(peer_);
  ASSERT_TRUE(line && peer);
  line->Interrupt();
  line->Interrupt();
  ASSERT_TRUE(WriteText(*peer, "kept"));
  // This gives the bytes time to arrive, so the read below has both an interrupt and data waiting,
  // and the interrupt has to win.
  std::this_thread::sleep_for(milliseconds(50));
  uint8_t room[16];
  size_t received = 0;
  std::string error;
  EXPECT_EQ(line->Read(room, std::chrono::seconds(5), &received, &error),
            Status::kInterrupted);
  // The bytes that came meanwhile wait for the next read.
  EXPECT_EQ(ReadBytes(*line, 4), "kept");
  EXPECT_EQ(line->Read(room, microseconds(1000), &received, &error),
            Status::kTimeout);
}

// Nobody reads the peer, so the pair fills and the write waits.
TEST_F(SerialLineTest, InterruptEndsAWriteThatWaits) {
  auto line = OpenPlain(device_);
  ASSERT_TRUE(line);
  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(300));
    line->Interrupt();
  });
  // A mebibyte is meant to be more than the pair can hold, so the write is still waiting when the
  // interrupt comes after 300 ms.
  const std::vector<uint8_t> flood(1 << 20, 0x55);
  std::string error;
  EXPECT_FALSE(line->Write(flood, &error));
  EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
  interrupter.join();
  uint8_t room[16];
  size_t received = 0;
  // The interrupt that ended the write is not used up by it: the next read still reports it.
  EXPECT_EQ(line->Read(room, std::chrono::seconds(5), &received, &error),
            Status::kInterrupted);
  // The part of the flood that was accepted is still on its way to the peer and would otherwise
  // turn up in a later case.
  Drain(peer_);
}

TEST_F(SerialLineTest, AWriteThatNothingTakesGivesUp) {
  SerialSettings fast = Frame(device_, 8, Parity::kNone, 1);
  // At ten bits a byte, 65536 bytes take about 0.7 s on a wire at 921600 baud, against some 34 s
  // at the 19200 that Frame sets.
  fast.baud = 921600;
  std::vector<std::string> notes;
  std::string error;
  auto line = SerialLine::Open(fast, &notes, &error);
  ASSERT_NE(line, nullptr) << error;
  const std::vector<uint8_t> flood(1 << 16, 0x55);
  bool written = true;
  // Early writes may succeed while the pair still has room. The loop stops at the first refusal,
  // which keeps its error for the check below, and sends at most 16 times 64 KiB, one mebibyte.
  for (int i = 0; i < 16 && written; ++i) written = line->Write(flood, &error);
  EXPECT_FALSE(written);
  EXPECT_NE(error.find(device_), std::string::npos) << error;
  Drain(peer_);
}

TEST_F(SerialLineTest, AnUnpluggedLineFailsAndOpensAgainOncePluggedIn) {
  auto line = OpenPlain(device_);
  ASSERT_TRUE(line);
  AskThePair("unplug");
  uint8_t room[16];
  size_t received = 0;
  std::string error;
  // The unplugging is complete by now, so the read must report a failure rather than wait for its
  // timeout.
  EXPECT_EQ(line->Read(room, std::chrono::seconds(20), &received, &error),
            Status::kFailed);
  EXPECT_NE(error.find(device_), std::string::npos) << error;
  EXPECT_FALSE(line->Write(std::vector<uint8_t>{1, 2, 3}, &error));

  AskThePair("plug");
  // The new line is opened before the assignment destroys the old one, so the failed line is still
  // held while the same name is opened again.
  line = OpenPlain(device_);
  auto peer = OpenPlain(peer_);
  ASSERT_TRUE(line && peer);
  ASSERT_TRUE(WriteText(*peer, "back"));
  EXPECT_EQ(ReadBytes(*line, 4), "back");
}

}  // namespace
}  // namespace modbus_server::port
