// What the front end's fuzz targets share: a check that aborts, for
// libFuzzer to report, and a reader of an input's bytes.

#ifndef MODBUS_SERVER_FUZZ_FUZZ_SUPPORT_H_
#define MODBUS_SERVER_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace modbus_server::fuzz {

inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz target: check failed: %s\n", what);
  std::abort();
}

// An input taken from the front; bytes beyond its end read as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The next count bytes, fewer at the input's end.
  std::span<const uint8_t> Take(size_t count) {
    const std::span<const uint8_t> taken =
        Rest().first(count < Rest().size() ? count : Rest().size());
    pos_ += taken.size();
    return taken;
  }
  std::span<const uint8_t> Rest() const {
    return {data_ + pos_, size_ - (pos_ < size_ ? pos_ : size_)};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace modbus_server::fuzz

#endif  // MODBUS_SERVER_FUZZ_FUZZ_SUPPORT_H_
