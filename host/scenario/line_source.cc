/*
 * Reads one line byte by byte, telling a finished line from the end, a failure and a line over the
 * limit.
 */
#include "host/scenario/line_source.h"

namespace modbus_server::scenario {

LineSource::Status LineSource::Next(std::string* line) {
  line->clear();
  int c = std::getc(file_);
  if (c == EOF) return std::ferror(file_) ? Status::kReadError : Status::kEnd;
  ++lineNumber_;
  while (c != EOF && c != '\n') {
    // Tested before the append, so a line of exactly maxLength_ passes. A last line without a
    // newline still gives kLine, and kEnd comes with the next call.
    if (line->size() == maxLength_) return Status::kTooLong;
    line->push_back(static_cast<char>(c));
    c = std::getc(file_);
  }
  return std::ferror(file_) ? Status::kReadError : Status::kLine;
}

}  // namespace modbus_server::scenario
