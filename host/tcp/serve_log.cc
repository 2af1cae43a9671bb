#include "host/tcp/serve_log.h"

namespace modbus_server::tcp {
namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where to cut text, longer than kMostLogTextBytes: at the bound, or
// before the UTF-8 sequence (of at most 4 bytes) that straddles it.
size_t CutOf(const std::string& text) {
  size_t cut = kMostLogTextBytes;
  while (cut > kMostLogTextBytes - 3 && IsContinuationByte(text[cut])) --cut;
  return cut;
}

}  // namespace

void ServeLog::Line(const std::string& text) {
  if (out_ == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  *out_ << "mbhost serve: ";
  if (text.size() <= kMostLogTextBytes) {
    *out_ << text;
  } else {
    const size_t cut = CutOf(text);
    out_->write(text.data(), static_cast<std::streamsize>(cut));
    *out_ << " [cut: first " << cut << " of " << text.size() << " bytes]";
  }
  *out_ << std::endl;
}

}  // namespace modbus_server::tcp
