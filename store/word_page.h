// A page of 256 words, the page that was never written, and the word
// copies: within one page, and into a block of pages a page at a time.

#ifndef MODBUS_SERVER_STORE_WORD_PAGE_H_
#define MODBUS_SERVER_STORE_WORD_PAGE_H_

#include <cstdint>

namespace modbus_server {

inline constexpr uint64_t kPageWords = 256;

// 256 words, kept as the host's bytes. Value-initialised, a page is zeros;
// the pages of a table hold defined words from the moment they exist.
struct WordPage {
  uint16_t words[kPageWords];
};
static_assert(sizeof(WordPage) == 512);

// Moves n words (2n bytes) of at most one page; the ranges never overlap.
void CopyWords(void* destination, const void* source, uint64_t n);
// Moves n words into one block of pages, a page's worth of words at a
// time (see CopyWords); the ranges never overlap.
void CopyWordsInPieces(void* destination, const void* source, uint64_t n);
// The words of every page that was never written.
extern const WordPage kZeroPage;

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_WORD_PAGE_H_
