// Reads the lines of a scenario one at a time from a stdio stream, so that
// mbhost holds one line, however long its input is.

#ifndef MODBUS_SERVER_HOST_SCENARIO_LINE_SOURCE_H_
#define MODBUS_SERVER_HOST_SCENARIO_LINE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace modbus_server::scenario {

// The longest line accepted, without its newline: room for a write of 2048
// words of up to 31 characters each.
inline constexpr size_t kMaxLineLength = 65536;

class LineSource {
 public:
  enum class Status {
    kLine,       // *line holds the next line
    kEnd,        // no more lines
    kTooLong,    // the line is longer than the limit; the rest stays unread
    kReadError,  // the stream failed
  };

  // file must stay open while the source is in use.
  explicit LineSource(std::FILE* file, size_t maxLength = kMaxLineLength)
      : file_(file), maxLength_(maxLength) {}

  // Reads up to the next '\n' (not included) or the end of the stream.
  // Reads no more than maxLength + 1 bytes of a line, and each byte once, so
  // that a stream typed at a terminal runs line by line.
  Status Next(std::string* line);

  // The number of the line that Next returned last, counting from 1; also
  // for kTooLong. 0 before the first line.
  uint64_t lineNumber() const { return lineNumber_; }

 private:
  std::FILE* file_;
  size_t maxLength_;
  uint64_t lineNumber_ = 0;
};

}  // namespace modbus_server::scenario

#endif  // MODBUS_SERVER_HOST_SCENARIO_LINE_SOURCE_H_
