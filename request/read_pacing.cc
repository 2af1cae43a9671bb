#include "request/read_pacing.h"

#include <algorithm>

#include "util/contract.h"

namespace modbus_server {
namespace {

// The first address that no range can reach.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

const std::vector<PacingEntry> kNoEntries;

// Entries a key has room for at first (128 bytes): a key of a few ranges
// allocates once, and a longer list grows geometrically.
constexpr size_t kFirstCapacity = 8;

}  // namespace

PacingSplit SplitPacingEntry(const PacingEntry& f, const PacingEntry& e) {
  MODBUS_SERVER_REQUIRE(f.key == e.key && f.address <= e.address &&
                        f.End() >= e.End());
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

// Grows capacity geometrically.
void ReadPacingList::Grow(Entries& entries, size_t more) {
  entries.reserve(std::max(
      {kFirstCapacity, 2 * entries.capacity(), entries.size() + more}));
}

void ReadPacingList::ReRegister(KeyEntries& own, size_t position,
                                const PacingEntry& e) {
  Entries& entries = own.entries;
  const auto f = entries.begin() + position;
  if (f->address == e.address && f->count == e.count) {
    // The read's own range: it moves to the end, with the current time.
    std::move(f + 1, entries.end(), f);
    entries.back() = e;
    return;
  }
  // The pieces lie inside f, so the bounds hold them already.
  const PacingSplit split = SplitPacingEntry(*f, e);
  MakeRoom(entries, split.size - 1);
  entries.erase(entries.begin() + position);
  entries.insert(entries.end(), split.entries, split.entries + split.size);
  entryCount_ += split.size - 1;
}

void ReadPacingList::RefreshReadPacing(uint32_t now, uint32_t address,
                                       uint16_t count, AreaKey key) {
  KeyEntries* own = byKey_.Find(key);
  if (own == nullptr) return;
  const size_t position = own->FirstCovering(address, count);
  if (position < own->entries.size()) {
    own->entries[position].registeredAt = now;
  }
}

const PacingEntry* ReadPacingList::FindCoveringEntry(uint32_t address,
                                                     uint16_t count,
                                                     AreaKey key) const {
  const KeyEntries* own = byKey_.Find(key);
  if (own == nullptr) return nullptr;
  const size_t position = own->FirstCovering(address, count);
  return position < own->entries.size() ? &own->entries[position] : nullptr;
}

const std::vector<PacingEntry>& ReadPacingList::EntriesOf(AreaKey key) const {
  const KeyEntries* own = byKey_.Find(key);
  return own == nullptr ? kNoEntries : own->entries;
}

}  // namespace modbus_server
