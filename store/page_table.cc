#include "store/page_table.h"

#include <algorithm>
#include <utility>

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

// The table is at most 7/8 full, so that a search ends at an empty place
// after a few steps, and grows by half, so that it is at least 7/12 full
// after growing: 9 to 14 bytes a page.
constexpr size_t kMinTableCapacity = 4;
bool TooFull(size_t pages, size_t capacity) { return 8 * pages > 7 * capacity; }

}  // namespace

size_t PageTable::HomeOf(uint32_t index) const {
  // Fibonacci hashing spreads indexes that share their low bits (pages a
  // power of two apart); the multiply by the capacity maps the hash onto
  // the places without a division.
  const uint32_t hash = index * 0x9E3779B1u;
  return static_cast<size_t>((uint64_t{hash} * capacity_) >> 32);
}

size_t PageTable::SearchFrom(size_t place, uint32_t index) const {
  MODBUS_SERVER_REQUIRE(used_ < capacity_ && place < capacity_);
  while (table_[place].index != index && table_[place].index != kEmpty) {
    if (++place == capacity_) place = 0;
  }
  return place;
}

const WordPage* PageTable::Find(uint64_t index) const {
  if (used_ == 0 || index > kMaxPageIndex) return nullptr;
  const auto wanted = static_cast<uint32_t>(index);
  const Entry& entry = table_[SearchFrom(HomeOf(wanted), wanted)];
  return entry.index == kEmpty ? nullptr : PageOfSlot(entry.slot);
}

void PageTable::GrowTable(size_t pages) {
  const size_t capacity = std::max(
      {kMinTableCapacity, capacity_ + capacity_ / 2, pages + pages / 7 + 1});
  auto bigger = std::make_unique_for_overwrite<Entry[]>(capacity);
  std::fill_n(bigger.get(), capacity, Entry{kEmpty, 0});
  const std::unique_ptr<Entry[]> old = std::exchange(table_, std::move(bigger));
  const size_t oldCapacity = std::exchange(capacity_, capacity);
  for (size_t i = 0; i < oldCapacity; ++i) {
    const uint32_t index = old[i].index;
    if (index != kEmpty) table_[SearchFrom(HomeOf(index), index)] = old[i];
  }
}

void PageTable::AddSlabs(size_t more) {
  for (size_t spare = slotsHeld_ - used_; spare < more;
       spare = slotsHeld_ - used_) {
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
  MODBUS_SERVER_REQUIRE(slotsHeld_ > used_);
  if (fillingUsed_ == slabs_[fillingSlab_].size) {
    ++fillingSlab_;
    fillingUsed_ = 0;
  }
  return static_cast<uint32_t>(fillingSlab_ << kSlabShift) | fillingUsed_++;
}

size_t PageTable::FindPlaces(uint32_t first, uint32_t last,
                             size_t* places) const {
  if (capacity_ == 0) return last - first + 1;
  size_t missing = 0;
  for (uint32_t index = first; index <= last; ++index) {
    const size_t place = SearchFrom(HomeOf(index), index);
    if (index - first < kKeptPlaces) places[index - first] = place;
    if (table_[place].index == kEmpty) ++missing;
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
  size_t places[kKeptPlaces];
  size_t missing = FindPlaces(first, last, places);
  if (TooFull(used_ + missing, capacity_)) {
    GrowTable(used_ + missing);
    missing = FindPlaces(first, last, places);
  }
  if (slotsHeld_ - used_ < missing) AddSlabs(missing);
  // A new page takes the empty place that the first walk found, unless a
  // page of the run has taken it since; then the search goes on from
  // there. The run lies in one block when its slots follow each other
  // inside one slab.
  const uint64_t head = firstWord % kPageWords;
  const uint64_t tailEnd = (endWord - 1) % kPageWords + 1;
  uint32_t firstSlot = 0;
  bool oneBlock = true;
  for (uint32_t index = first; index <= last; ++index) {
    const size_t start =
        index - first < kKeptPlaces ? places[index - first] : HomeOf(index);
    Entry& entry = table_[SearchFrom(start, index)];
    if (entry.index == kEmpty) {
      entry = {index, TakeSlot()};
      ++used_;
      WordPage& page = *PageOfSlot(entry.slot);
      if (index == first && head != 0) {
        CopyWords(page.words, kZeroPage.words, head);
      }
      if (index == last && tailEnd != kPageWords) {
        CopyWords(page.words + tailEnd, kZeroPage.words, kPageWords - tailEnd);
      }
    }
    if (index == first) {
      firstSlot = entry.slot;
      oneBlock =
          (firstSlot & (kMaxSlabPages - 1)) + (last - first) < kMaxSlabPages;
    } else if (entry.slot != firstSlot + (index - first)) {
      oneBlock = false;
    }
  }
  return oneBlock ? PageOfSlot(firstSlot) : nullptr;
}

}  // namespace modbus_server
