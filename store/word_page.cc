#include "store/word_page.h"

#include <cstring>

namespace modbus_server {

// For a memcpy, memmove or memset whose size it knows to be at most a page,
// GCC emits a string instruction (rep movs/stos) that starts slowly and
// doubled the cost of a 2048-word request; memmove it leaves to the C
// library, whose vector copy is fast. The copy has this file to itself so
// that no caller, whatever it knows of n, sees the memmove to expand it.
void CopyWords(void* destination, const void* source, uint64_t n) {
  std::memmove(destination, source, 2 * n);
}

void CopyWordsInPieces(void* destination, const void* source, uint64_t n) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
  for (uint64_t piece = 0; n != 0; n -= piece) {
    piece = n < kPageWords ? n : kPageWords;
    std::memmove(to, from, 2 * piece);
    to += 2 * piece;
    from += 2 * piece;
  }
}

constexpr WordPage kZeroPage{};

}  // namespace modbus_server
