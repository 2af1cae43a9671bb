// The line reader under mbhost run and --preload: lines and their numbers,
// the length limit at its edge, and that a line too long is not read on.

#include "host/scenario/line_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace modbus_server::scenario {
namespace {

using Status = LineSource::Status;
using namespace std::string_literals;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding bytes, read from its start.
File FileWith(const std::string& bytes) {
  File file(std::tmpfile());
  EXPECT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

TEST(LineSource, LinesComeOneByOneWithTheirNumbers) {
  const File file = FileWith("init 1\n\nstart\r\n\0x\nclose"s);
  LineSource lines(file.get());
  std::string line;
  const std::string expected[] = {"init 1", "", "start\r", "\0x"s, "close"};
  for (const std::string& want : expected) {
    ASSERT_EQ(lines.Next(&line), Status::kLine);
    EXPECT_EQ(line, want);
  }
  EXPECT_EQ(lines.lineNumber(), 5u);
  EXPECT_EQ(lines.Next(&line), Status::kEnd);
  EXPECT_EQ(lines.Next(&line), Status::kEnd);
  EXPECT_EQ(lines.lineNumber(), 5u);
}

TEST(LineSource, AnEmptyStreamHasNoLines) {
  const File file = FileWith("");
  LineSource lines(file.get());
  std::string line;
  EXPECT_EQ(lines.Next(&line), Status::kEnd);
  EXPECT_EQ(lines.lineNumber(), 0u);
}

// A line of exactly the limit passes, with or without its newline; one byte
// more is too long, and the source has read only that one byte past the
// limit, so that a stream without newlines is not read to its end.
TEST(LineSource, TheLimitIsExact) {
  constexpr size_t kLimit = 8;
  const std::string full(kLimit, 'a');
  const File file = FileWith(full + "\n" + full + "b" + "rest\nnext\n");
  LineSource lines(file.get(), kLimit);
  std::string line;
  ASSERT_EQ(lines.Next(&line), Status::kLine);
  EXPECT_EQ(line, full);
  EXPECT_EQ(lines.Next(&line), Status::kTooLong);
  EXPECT_EQ(lines.lineNumber(), 2u);
  EXPECT_EQ(std::ftell(file.get()), static_cast<long>(2 * kLimit + 2));
  EXPECT_LE(line.size(), kLimit);

  const File last = FileWith(full);
  LineSource unterminated(last.get(), kLimit);
  ASSERT_EQ(unterminated.Next(&line), Status::kLine);
  EXPECT_EQ(line, full);
  EXPECT_EQ(unterminated.Next(&line), Status::kEnd);
}

TEST(LineSource, TheDefaultLimitHoldsAWriteOf2048LongWords) {
  std::string write =
      "write fc 16 unit 255 address 0xffffffff count 2048 "
      "at 4294967295 words";
  for (int i = 0; i < 2048; ++i) write += "\t0x00000000000000000000000ffff";
  ASSERT_LE(write.size(), kMaxLineLength);
  const File file = FileWith(write + "\n");
  LineSource lines(file.get());
  std::string line;
  ASSERT_EQ(lines.Next(&line), Status::kLine);
  EXPECT_EQ(line, write);
}

}  // namespace
}  // namespace modbus_server::scenario
