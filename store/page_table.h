// The pages of one store: which page indexes exist and where their words
// live. Pages are carved out of slabs, blocks of up to 64 pages allocated
// together, so that a write onto new pages seldom allocates and a page
// costs no allocation of its own. A table of open addressing
// (open_address_table.h) maps a page index to its slot in the slabs, so
// that finding or adding a page costs the same whatever the order in which
// pages come and however many there are. A page costs its 512 bytes, 9 to
// 14 bytes of table (a store of one or two pages 32 or 16, the table's
// first 4 places) and a share of the slab that is still unused
// (page_table.cc sets out the sizes).
//
// Error handling: MakePages gives the strong guarantee; on std::bad_alloc
// the pages are as they were (spare capacity may have grown).

#ifndef MODBUS_SERVER_STORE_PAGE_TABLE_H_
#define MODBUS_SERVER_STORE_PAGE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "store/open_address_table.h"
#include "store/word_page.h"

namespace modbus_server {

class PageTable {
 public:
  // Pages of addresses below 2^32: indexes up to 2^24 - 1.
  static constexpr uint64_t kMaxPageIndex = 0xFFFFFF;
  // Words in all pages of addresses below 2^32.
  static constexpr uint64_t kAddressSpaceWords =
      (kMaxPageIndex + 1) * kPageWords;

  PageTable() = default;
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;

  size_t size() const { return table_.size(); }
  // The page of that index, or nullptr. Never allocates.
  const WordPage* Find(uint64_t index) const;
  WordPage* Find(uint64_t index) {
    return const_cast<WordPage*>(std::as_const(*this).Find(index));
  }

  // Makes the pages of words [firstWord, firstWord + wordCount) exist. A
  // new page gets zeros outside that range; its words inside are left for
  // the caller to fill. Returns the run's pages as one block of memory
  // when they lie side by side in one slab, in index order; else nullptr.
  // REQUIRES: wordCount > 0; firstWord + wordCount <= kAddressSpaceWords.
  WordPage* MakePages(uint64_t firstWord, uint64_t wordCount);

 private:
  struct Slab {
    std::unique_ptr<WordPage[]> pages;
    uint32_t size;
  };
  static constexpr uint32_t kSlabShift = 6;
  static constexpr uint32_t kMaxSlabPages = 1u << kSlabShift;

  WordPage* PageOfSlot(uint32_t slot) const {
    return slabs_[slot >> kSlabShift].pages.get() +
           (slot & (kMaxSlabPages - 1));
  }
  // Page index to slot (slab number << kSlabShift | page within the slab);
  // ~0 is no page index. At most 7/8 full, from 4 places, growing by half
  // (page_table.cc).
  using Table = OpenAddressTable<uint32_t, uint32_t, ~uint32_t{0}, 7, 4,
                                 TableGrowth::kByHalf>;
  static_assert(Table::PlaceBytes() == 8);
  Table table_;
  // The places of the run's first kKeptPlaces pages into places; returns
  // how many of the run's pages are missing.
  static constexpr size_t kKeptPlaces = 9;  // the pages of a full request
  size_t FindPlaces(uint32_t first, uint32_t last, Table::Place** places);
  void AddSlabs(size_t more);

  // Slots are taken in order: the next comes from fillingSlab_.
  // REQUIRES: a spare slot.
  uint32_t TakeSlot();

  std::vector<Slab> slabs_;
  size_t slotsHeld_ = 0;      // pages in all slabs
  size_t fillingSlab_ = 0;    // the slab that the next slot comes from
  uint32_t fillingUsed_ = 0;  // its pages taken so far
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_PAGE_TABLE_H_
