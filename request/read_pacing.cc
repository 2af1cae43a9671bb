#include "request/read_pacing.h"

#include <algorithm>

namespace modbus_server {
namespace {

// Ends compared in full: taken modulo 2^32, a read running past 2^32 - 1
// would count as covered by an entry low in the address space.
bool Covers(const PacingEntry& entry, uint32_t address, uint16_t count) {
  const uint64_t end = uint64_t{address} + count;
  return entry.address <= address && entry.End() >= end;
}

// The first address that no range can reach.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

const std::vector<PacingEntry> kNoEntries;

// Entries a key has room for at first: a few allocations less while its
// list grows.
constexpr size_t kFirstCapacity = 8;

template <typename Iterator>
Iterator FirstCoveringIn(Iterator begin, Iterator end, uint32_t address,
                         uint16_t count) {
  return std::find_if(begin, end, [&](const PacingEntry& entry) {
    return Covers(entry, address, count);
  });
}

}  // namespace

PacingSplit SplitPacingEntry(const PacingEntry& f, const PacingEntry& e) {
  PacingSplit split;
  if (e.address > f.address) {
    split.entries[split.size++] = {f.address,
                                   static_cast<uint16_t>(e.address - f.address),
                                   f.registeredAt, f.key};
  }
  // Both pieces lie inside f, so their counts fit in 16 bits.
  if (f.End() > e.End() && e.End() < kAddressSpaceEnd) {
    split.entries[split.size++] = {static_cast<uint32_t>(e.End()),
                                   static_cast<uint16_t>(f.End() - e.End()),
                                   f.registeredAt, f.key};
  }
  split.entries[split.size++] = e;
  return split;
}

// Grows capacity geometrically so that the next `more` appends cannot
// allocate; a failure here leaves the entries as they were.
void ReadPacingList::MakeRoom(Entries& entries, size_t more) {
  if (entries.capacity() - entries.size() >= more) return;
  entries.reserve(std::max(
      {kFirstCapacity, 2 * entries.capacity(), entries.size() + more}));
}

ReadPacingList::Entries& ReadPacingList::EntriesFor(AreaKey key) {
  if (lastEntries_ == nullptr || lastKey_ != key) {
    lastEntries_ = &byKey_.FindOrAdd(key);
    lastKey_ = key;
  }
  return *lastEntries_;
}

bool ReadPacingList::CheckReadPacing(uint32_t updateTime, uint32_t now,
                                     uint32_t address, uint16_t count,
                                     AreaKey key) {
  const PacingEntry e{address, count, now, key};
  Entries& entries = EntriesFor(key);
  auto f = FirstCoveringIn(entries.begin(), entries.end(), address, count);
  if (f == entries.end()) {
    MakeRoom(entries, 1);
    entries.push_back(e);
    ++entryCount_;
    return true;
  }
  const uint32_t age = now - f->registeredAt;
  if (updateTime > age) return false;

  if (f->address == address && f->count == count) {
    // The read's own range: it moves to the end, with the current time.
    std::move(f + 1, entries.end(), f);
    entries.back() = e;
    return true;
  }
  const PacingSplit split = SplitPacingEntry(*f, e);
  const size_t position = f - entries.begin();
  MakeRoom(entries, split.size - 1);
  entries.erase(entries.begin() + position);
  entries.insert(entries.end(), split.entries, split.entries + split.size);
  entryCount_ += split.size - 1;
  return true;
}

void ReadPacingList::RefreshReadPacing(uint32_t now, uint32_t address,
                                       uint16_t count, AreaKey key) {
  Entries* entries = byKey_.Find(key);
  if (entries == nullptr) return;
  auto f = FirstCoveringIn(entries->begin(), entries->end(), address, count);
  if (f != entries->end()) f->registeredAt = now;
}

const PacingEntry* ReadPacingList::FindCoveringEntry(uint32_t address,
                                                     uint16_t count,
                                                     AreaKey key) const {
  const Entries& entries = EntriesOf(key);
  auto f = FirstCoveringIn(entries.begin(), entries.end(), address, count);
  return f == entries.end() ? nullptr : &*f;
}

const std::vector<PacingEntry>& ReadPacingList::EntriesOf(AreaKey key) const {
  const Entries* entries = byKey_.Find(key);
  return entries == nullptr ? kNoEntries : *entries;
}

}  // namespace modbus_server
