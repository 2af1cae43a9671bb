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

}  // namespace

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

WordPage* PageTable::RunInOneBlock(size_t position, size_t run) {
  MODBUS_SERVER_REQUIRE(run > 0 && position + run <= entries_.size());
  const uint32_t firstSlot = entries_[position].slot;
  if ((firstSlot & (kMaxSlabPages - 1)) + run > kMaxSlabPages) return nullptr;
  for (size_t offset = 1; offset < run; ++offset) {
    if (entries_[position + offset].slot != firstSlot + offset) return nullptr;
  }
  return PageOfSlot(firstSlot);
}

void PageTable::GrowEntries(size_t more) {
  entries_.reserve(std::max(entries_.size() + more,
                            entries_.capacity() + entries_.capacity() / 2));
}

void PageTable::AddSlabs(size_t more) {
  for (size_t spare = SpareSlots(); spare < more; spare = SpareSlots()) {
    const size_t growth =
        slotsHeld_ == 0
            ? 1
            : std::min<size_t>(
                  kSlabStepPages *
                      (1 + slotsHeld_ / (kSlabStepPages * kSlabGrowthDivisor)),
                  kMaxSlabPages);
    const auto size = static_cast<uint32_t>(
        std::min<size_t>(std::max(more - spare, growth), kMaxSlabPages));
    AddSlab(size);
  }
}

void PageTable::AddSlab(uint32_t size) {
  if (firstSlab_.pages == nullptr) {
    firstSlab_ = {std::make_unique_for_overwrite<WordPage[]>(size), size};
    fillingSize_ = size;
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
  MODBUS_SERVER_REQUIRE(SpareSlots() > 0);
  const bool full = fillingUsed_ == fillingSize_;
  const size_t slab = fillingSlab_ + (full ? 1 : 0);
  return static_cast<uint32_t>(slab << kSlabShift) | (full ? 0 : fillingUsed_);
}

void PageTable::StartNextSlab() {
  ++fillingSlab_;
  fillingUsed_ = 0;
  fillingSize_ = SlabAt(fillingSlab_).size;
}

WordPage* PageTable::AppendRun(uint64_t first, size_t run) {
  MODBUS_SERVER_REQUIRE(SpareSlots() >= run &&
                        entries_.capacity() - entries_.size() >= run);
  // A full slab is followed by another: the run's spare slots exist.
  if (fillingUsed_ == fillingSize_) StartNextSlab();
  if (fillingSize_ - fillingUsed_ >= run) {
    const auto firstSlot =
        static_cast<uint32_t>(fillingSlab_ << kSlabShift) | fillingUsed_;
    for (size_t offset = 0; offset < run; ++offset) {
      entries_.push_back({static_cast<uint32_t>(first + offset),
                          firstSlot + static_cast<uint32_t>(offset)});
    }
    fillingUsed_ += static_cast<uint32_t>(run);
    return PageOfSlot(firstSlot);
  }
  for (size_t offset = 0; offset < run; ++offset) {
    entries_.push_back({static_cast<uint32_t>(first + offset), TakeSlot()});
  }
  return nullptr;
}

void PageTable::InsertRun(size_t position, size_t existing, uint64_t first,
                          size_t run) {
  const size_t oldSize = entries_.size();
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

void PageTable::ZeroUncovered(size_t position, size_t run,
                              uint32_t firstNewSlot, uint64_t firstWord,
                              uint64_t endWord) {
  const uint64_t headWords = firstWord % kPageWords;
  if (headWords != 0 && entries_[position].slot >= firstNewSlot) {
    CopyWords(PageAt(position).words, kZeroPage.words, headWords);
  }
  const size_t tail = position + run - 1;
  const uint64_t tailEnd = (endWord - 1) % kPageWords + 1;
  if (tailEnd != kPageWords && entries_[tail].slot >= firstNewSlot) {
    CopyWords(PageAt(tail).words + tailEnd, kZeroPage.words,
              kPageWords - tailEnd);
  }
}

PageTable::Run PageTable::MakePages(uint64_t firstWord, uint64_t wordCount) {
  MODBUS_SERVER_REQUIRE(wordCount > 0 && firstWord <= kAddressSpaceWords &&
                        wordCount <= kAddressSpaceWords - firstWord);
  const uint64_t endWord = firstWord + wordCount;
  const uint64_t first = firstWord / kPageWords;
  const uint64_t last = (endWord - 1) / kPageWords;
  const auto run = static_cast<size_t>(last - first + 1);
  // Writes that go on upwards land behind every page held.
  if (entries_.empty() || entries_.back().index < first) {
    Reserve(run);
    const size_t position = entries_.size();
    const uint32_t firstNewSlot = NextSlot();
    WordPage* block = AppendRun(first, run);
    ZeroUncovered(position, run, firstNewSlot, firstWord, endWord);
    return {position, block};
  }
  const size_t position = LowerBound(first);
  size_t existing = 0;
  while (position + existing < entries_.size() &&
         entries_[position + existing].index <= last) {
    ++existing;
  }
  if (existing == run) return {position, RunInOneBlock(position, run)};

  Reserve(run - existing);
  const uint32_t firstNewSlot = NextSlot();
  InsertRun(position, existing, first, run);
  ZeroUncovered(position, run, firstNewSlot, firstWord, endWord);
  return {position, RunInOneBlock(position, run)};
}

}  // namespace modbus_server
