#include "store/page_table.h"

#include <algorithm>

#include "util/contract.h"

namespace modbus_server {
namespace {

// A store's first slab holds just the pages of its first write, so that a
// store of one page costs one page. Every later slab holds about
// 1/kSlabGrowthDivisor of the pages already held, in steps of
// kSlabStepPages, at least one step and at most kMaxSlabPages: a slab's
// own costs (its allocation and its entry among the slabs) are shared by
// at least 8 pages, few allocations are made while a store grows, the room
// left unused when it stops is less than 4 KB and 1/256 of its pages, and
// full requests written side by side from a page start (8 pages each)
// never have their pages split between two slabs.
constexpr size_t kSlabStepPages = 8;
constexpr size_t kSlabGrowthDivisor = 256;

// The table of page indexes (PageTable::Table) is at most 7/8 full, so
// that a search ends at an empty place after a few steps, and grows by
// half, so that it is at least 7/12 full after growing: its places of 8
// bytes cost 9 to 14 bytes a page.

}  // namespace

const WordPage* PageTable::Find(uint64_t index) const {
  if (index > kMaxPageIndex) return nullptr;
  const uint32_t* slot = table_.Find(static_cast<uint32_t>(index));
  return slot == nullptr ? nullptr : PageOfSlot(*slot);
}

void PageTable::AddSlabs(size_t more) {
  for (size_t spare = slotsHeld_ - table_.size(); spare < more;
       spare = slotsHeld_ - table_.size()) {
    const size_t growth =
        slotsHeld_ == 0
            ? 1
            : std::min<size_t>(
                  kSlabStepPages *
                      (1 + slotsHeld_ / (kSlabStepPages * kSlabGrowthDivisor)),
                  kMaxSlabPages);
    const auto size = static_cast<uint32_t>(
        std::min<size_t>(std::max(more - spare, growth), kMaxSlabPages));
    if (slabs_.size() == slabs_.capacity()) {
      slabs_.reserve(slabs_.size() + slabs_.size() / 2 + 1);
    }
    slabs_.push_back({std::make_unique_for_overwrite<WordPage[]>(size), size});
    slotsHeld_ += size;
  }
}

uint32_t PageTable::TakeSlot() {
  MODBUS_SERVER_REQUIRE(slotsHeld_ > table_.size());
  if (fillingUsed_ == slabs_[fillingSlab_].size) {
    ++fillingSlab_;
    fillingUsed_ = 0;
  }
  return static_cast<uint32_t>(fillingSlab_ << kSlabShift) | fillingUsed_++;
}

size_t PageTable::FindPlaces(uint32_t first, uint32_t last,
                             Table::Place** places) {
  if (table_.capacity() == 0) return last - first + 1;
  size_t missing = 0;
  for (uint32_t index = first; index <= last; ++index) {
    Table::Place& place = table_.PlaceOf(index);
    if (index - first < kKeptPlaces) places[index - first] = &place;
    if (place.IsEmpty()) ++missing;
  }
  return missing;
}

WordPage* PageTable::MakePages(uint64_t firstWord, uint64_t wordCount) {
  MODBUS_SERVER_REQUIRE(wordCount > 0 && firstWord <= kAddressSpaceWords &&
                        wordCount <= kAddressSpaceWords - firstWord);
  const uint64_t endWord = firstWord + wordCount;
  const auto first = static_cast<uint32_t>(firstWord / kPageWords);
  const auto last = static_cast<uint32_t>((endWord - 1) / kPageWords);
  // Every allocation comes first, for the strong guarantee. A table that
  // grows moves every place, so the places are looked up again.
  Table::Place* places[kKeptPlaces];
  size_t missing = FindPlaces(first, last, places);
  if (!table_.HasRoomFor(missing)) {
    table_.Grow(table_.size() + missing);
    missing = FindPlaces(first, last, places);
  }
  if (slotsHeld_ - table_.size() < missing) AddSlabs(missing);
  // A new page takes the empty place that the first walk found, unless a
  // page of the run has taken it since; then the search goes on from
  // there. The run lies in one block when its slots follow each other
  // inside one slab.
  const uint64_t head = firstWord % kPageWords;
  const uint64_t tailEnd = (endWord - 1) % kPageWords + 1;
  uint32_t firstSlot = 0;
  bool oneBlock = true;
  for (uint32_t index = first; index <= last; ++index) {
    Table::Place& place = index - first < kKeptPlaces
                              ? table_.PlaceFrom(*places[index - first], index)
                              : table_.PlaceOf(index);
    if (place.IsEmpty()) {
      table_.Add(place, index) = TakeSlot();
      WordPage& page = *PageOfSlot(place.value);
      if (index == first && head != 0) {
        CopyWords(page.words, kZeroPage.words, head);
      }
      if (index == last && tailEnd != kPageWords) {
        CopyWords(page.words + tailEnd, kZeroPage.words, kPageWords - tailEnd);
      }
    }
    const uint32_t slot = place.value;
    if (index == first) {
      firstSlot = slot;
      oneBlock =
          (firstSlot & (kMaxSlabPages - 1)) + (last - first) < kMaxSlabPages;
    } else if (slot != firstSlot + (index - first)) {
      oneBlock = false;
    }
  }
  return oneBlock ? PageOfSlot(firstSlot) : nullptr;
}

}  // namespace modbus_server
