// The pages of one store: which page indexes exist and where their words
// live. Pages are carved out of slabs, blocks of up to 64 pages allocated
// together, so that a write onto new pages seldom allocates; a sorted
// vector of (page index, slot) pairs finds them. A page costs its 512
// bytes, 8 bytes of index and a share of the slab that is still unused
// (page_table.cc sets out the sizes of slabs).
//
// Error handling: MakePages gives the strong guarantee; on std::bad_alloc
// the pages are as they were (spare capacity may have grown).

#ifndef MODBUS_SERVER_STORE_PAGE_TABLE_H_
#define MODBUS_SERVER_STORE_PAGE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/inline_vector.h"
#include "store/word_page.h"

namespace modbus_server {

class PageTable {
 public:
  // Pages of addresses below 2^32: indexes up to 2^24 - 1.
  static constexpr uint64_t kMaxPageIndex = 0xFFFFFF;
  // Words in all pages of addresses below 2^32.
  static constexpr uint64_t kAddressSpaceWords =
      (kMaxPageIndex + 1) * kPageWords;

  size_t size() const { return entries_.size(); }
  // The position, in index order, of the first page whose index is at
  // least `index`; size() if there is none.
  size_t LowerBound(uint64_t index) const;
  uint64_t IndexAt(size_t position) const { return entries_[position].index; }
  const WordPage& PageAt(size_t position) const {
    return *PageOfSlot(entries_[position].slot);
  }
  WordPage& PageAt(size_t position) {
    return *PageOfSlot(entries_[position].slot);
  }
  // The page of that index, or nullptr.
  const WordPage* Find(uint64_t index) const;

  // The pages of a range of words: the position of the first, after which
  // the others follow in order, and, when they lie side by side in one
  // slab, that block of memory (else nullptr).
  struct Run {
    size_t position;
    WordPage* block;
  };
  // Makes the pages of words [firstWord, firstWord + wordCount) exist. A
  // new page gets zeros outside that range; its words inside are left for
  // the caller to fill.
  // REQUIRES: wordCount > 0; firstWord + wordCount <= kAddressSpaceWords.
  Run MakePages(uint64_t firstWord, uint64_t wordCount);

 private:
  struct Entry {
    uint32_t index;
    uint32_t slot;  // slab number << kSlabShift | page within the slab
  };
  struct Slab {
    std::unique_ptr<WordPage[]> pages;
    uint32_t size;
  };
  static constexpr uint32_t kSlabShift = 6;
  static constexpr uint32_t kMaxSlabPages = 1u << kSlabShift;
  static constexpr uint32_t kNoSlot = ~0u;

  WordPage* PageOfSlot(uint32_t slot) const {
    return SlabAt(slot >> kSlabShift).pages.get() +
           (slot & (kMaxSlabPages - 1));
  }
  size_t SpareSlots() const { return slotsHeld_ - entries_.size(); }
  // Allocates so that `more` entries and slots can be taken without
  // allocating. Strong guarantee.
  void Reserve(size_t more) {
    if (entries_.capacity() - entries_.size() < more) GrowEntries(more);
    if (SpareSlots() < more) AddSlabs(more);
  }
  void GrowEntries(size_t more);
  void AddSlabs(size_t more);
  // Slots are taken in increasing order: NextSlot is above every slot
  // taken so far. REQUIRES: a spare slot.
  uint32_t NextSlot() const;
  uint32_t TakeSlot() {
    if (fillingUsed_ == fillingSize_) StartNextSlab();
    return static_cast<uint32_t>(fillingSlab_ << kSlabShift) | fillingUsed_++;
  }
  void StartNextSlab();
  // The pages at positions [position, position + run) as one block of
  // memory, or nullptr. REQUIRES: position + run <= size(), run > 0.
  WordPage* RunInOneBlock(size_t position, size_t run);
  // Places the run of `run` new pages from `first` behind every page held,
  // and returns their block when one slab holds them all. Allocates
  // nothing. REQUIRES: `run` spare slots and entries.
  WordPage* AppendRun(uint64_t first, size_t run);
  // Places the missing pages of the run of `run` pages from `first`, whose
  // `existing` pages start at position. Allocates nothing.
  void InsertRun(size_t position, size_t existing, uint64_t first, size_t run);
  // Gives the new pages at the run's ends zeros where the write of
  // [firstWord, endWord) does not cover them.
  void ZeroUncovered(size_t position, size_t run, uint32_t firstNewSlot,
                     uint64_t firstWord, uint64_t endWord);

  // The first two in place: most small stores allocate only their slab.
  InlineVector<Entry, 2> entries_;
  // Slab 0 is held in place: a small store takes one allocation less.
  const Slab& SlabAt(size_t n) const {
    return n == 0 ? firstSlab_ : moreSlabs_[n - 1];
  }
  // Adds a slab of that many pages. Strong guarantee.
  void AddSlab(uint32_t size);

  Slab firstSlab_{nullptr, 0};
  std::vector<Slab> moreSlabs_;  // slabs 1, 2, ...
  size_t slotsHeld_ = 0;         // pages in all slabs
  size_t fillingSlab_ = 0;       // the slab that the next slot comes from
  uint32_t fillingUsed_ = 0;     // its pages taken so far
  uint32_t fillingSize_ = 0;     // its pages in all
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_PAGE_TABLE_H_
