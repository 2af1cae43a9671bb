#include "store/page_table.h"

#include <algorithm>
#include <cstring>

namespace modbus_server {
namespace {

// A new slab holds about 1/128 of the pages already held (at least one, at
// most kMaxSlabPages): few allocations while a store grows, and little
// unused room once it stops.
constexpr size_t kSlabGrowthDivisor = 128;

}  // namespace

// For a memcpy or memset whose size it knows to be at most a page, GCC
// emits a string instruction (rep movs/stos) that starts slowly and doubled
// the cost of a 2048-word request; memmove it leaves to the C library,
// whose vector copy is fast.
void CopyWords(void* destination, const void* source, uint64_t n) {
  std::memmove(destination, source, 2 * n);
}

constexpr WordPage kZeroPage{};

size_t PageTable::LowerBound(uint64_t index) const {
  if (index > kMaxPageIndex) return entries_.size();
  auto entry = std::lower_bound(
      entries_.begin(), entries_.end(), index,
      [](const Entry& e, uint64_t wanted) { return e.index < wanted; });
  return static_cast<size_t>(entry - entries_.begin());
}

const WordPage* PageTable::Find(uint64_t index) const {
  const size_t position = LowerBound(index);
  if (position == entries_.size() || entries_[position].index != index) {
    return nullptr;
  }
  return &PageAt(position);
}

void PageTable::Reserve(size_t more) {
  if (entries_.capacity() - entries_.size() < more) {
    entries_.reserve(std::max(entries_.size() + more,
                              entries_.capacity() + entries_.capacity() / 2));
  }
  for (size_t spare = SpareSlots(); spare < more; spare = SpareSlots()) {
    const size_t growth =
        std::clamp<size_t>(slotsHeld_ / kSlabGrowthDivisor, 1, kMaxSlabPages);
    const auto size = static_cast<uint32_t>(
        std::min<size_t>(std::max(more - spare, growth), kMaxSlabPages));
    AddSlab(size);
  }
}

void PageTable::AddSlab(uint32_t size) {
  if (firstSlab_.pages == nullptr) {
    firstSlab_ = {std::make_unique_for_overwrite<WordPage[]>(size), size};
  } else {
    if (moreSlabs_.size() == moreSlabs_.capacity()) {
      moreSlabs_.reserve(moreSlabs_.size() + moreSlabs_.size() / 2 + 1);
    }
    moreSlabs_.push_back(
        {std::make_unique_for_overwrite<WordPage[]>(size), size});
  }
  slotsHeld_ += size;
}

uint32_t PageTable::NextSlot() const {
  const bool full = fillingUsed_ == SlabAt(fillingSlab_).size;
  const size_t slab = fillingSlab_ + (full ? 1 : 0);
  return static_cast<uint32_t>(slab << kSlabShift) | (full ? 0 : fillingUsed_);
}

uint32_t PageTable::TakeSlot() {
  if (fillingUsed_ == SlabAt(fillingSlab_).size) {
    ++fillingSlab_;
    fillingUsed_ = 0;
  }
  return static_cast<uint32_t>(fillingSlab_ << kSlabShift) | fillingUsed_++;
}

void PageTable::InsertRun(size_t position, size_t existing, uint64_t first,
                          size_t run) {
  const size_t oldSize = entries_.size();
  if (position == oldSize) {
    for (size_t offset = 0; offset < run; ++offset) {
      entries_.push_back({static_cast<uint32_t>(first + offset), TakeSlot()});
    }
    return;
  }
  entries_.resize(oldSize + run - existing);
  std::move_backward(entries_.begin() + position + existing,
                     entries_.begin() + oldSize, entries_.end());
  // The existing pages move back to their places, last first, so that none
  // is overwritten before it has moved.
  size_t source = position + existing;
  for (size_t offset = run; offset-- > 0;) {
    const auto index = static_cast<uint32_t>(first + offset);
    Entry& target = entries_[position + offset];
    if (source > position && entries_[source - 1].index == index) {
      target = entries_[--source];
    } else {
      target = {index, kNoSlot};
    }
  }
  for (size_t offset = 0; offset < run; ++offset) {
    Entry& entry = entries_[position + offset];
    if (entry.slot == kNoSlot) entry.slot = TakeSlot();
  }
}

size_t PageTable::MakePages(uint64_t firstWord, uint64_t wordCount) {
  const uint64_t endWord = firstWord + wordCount;
  const uint64_t first = firstWord / kPageWords;
  const uint64_t last = (endWord - 1) / kPageWords;
  // Writes that go on upwards land behind every page held.
  const bool behindAll = entries_.empty() || entries_.back().index < first;
  const size_t position = behindAll ? entries_.size() : LowerBound(first);
  size_t existing = 0;
  while (position + existing < entries_.size() &&
         entries_[position + existing].index <= last) {
    ++existing;
  }
  const auto run = static_cast<size_t>(last - first + 1);
  if (existing == run) return position;

  Reserve(run - existing);
  const uint32_t firstNewSlot = NextSlot();
  InsertRun(position, existing, first, run);
  // Only the first and the last page can hold words that the write does
  // not cover; a new one gets zeros there.
  WordPage& head = PageAt(position);
  if (entries_[position].slot >= firstNewSlot) {
    CopyWords(head.words, kZeroPage.words, firstWord % kPageWords);
  }
  WordPage& tail = PageAt(position + run - 1);
  if (entries_[position + run - 1].slot >= firstNewSlot) {
    const uint64_t end = endWord - last * kPageWords;
    CopyWords(tail.words + end, kZeroPage.words, kPageWords - end);
  }
  return position;
}

}  // namespace modbus_server
