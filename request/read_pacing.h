// Read pacing: a read is answered with words only while a registration of
// its whole range, for its key, is younger than the update time. Any other
// read registers its range and is withheld.
//
// The list keeps one sequence per key. Every rule looks only at entries of
// the read's own key, so the relative order within a key is all that the
// first-match rule needs, and a read never scans entries of other keys.
//
// Addresses and ages are unsigned 32-bit, and ages wrap modulo 2^32. Range
// ends are not cut to 32 bits: a range may run past 2^32 - 1 (its end is
// up to 2^32 + 65534), and a wrapped end would let such a range cover
// reads that it does not hold, or be covered by ranges that do not hold it.

#ifndef MODBUS_SERVER_REQUEST_READ_PACING_H_
#define MODBUS_SERVER_REQUEST_READ_PACING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "request/entries_by_key.h"
#include "request/host_records.h"

namespace modbus_server {

struct PacingEntry {
  uint32_t address;
  uint16_t count;
  uint32_t registeredAt;
  AreaKey key;

  // One past the last word, in full: beyond 2^32 - 1 for a range that runs
  // past the top of the address space.
  uint64_t End() const { return uint64_t{address} + count; }
  bool operator==(const PacingEntry&) const = default;
};

// The pieces that replace an aged covering entry F for a read E: the head
// of F before E, the tail of F after E (both keep F's time), then E itself.
// A tail that would start beyond 2^32 - 1 holds no address and is left out.
struct PacingSplit {
  PacingEntry entries[3];
  size_t size = 0;
};

// REQUIRES: f covers e (same key, f starts at or before e and ends at or
// after it).
PacingSplit SplitPacingEntry(const PacingEntry& f, const PacingEntry& e);

class ReadPacingList {
 public:
  ReadPacingList() = default;
  // Not copied: the list remembers where its last key's entries are.
  ReadPacingList(const ReadPacingList&) = delete;
  ReadPacingList& operator=(const ReadPacingList&) = delete;

  // Decides a read of [address, address + count) of key and records the
  // decision. False: answer it; the list is unchanged. True: withhold it;
  // its range is registered, or the aged entry that covers it is replaced
  // by the pieces of its split. Strong guarantee: on std::bad_alloc the
  // list is unchanged.
  bool CheckReadPacing(uint32_t updateTime, uint32_t now, uint32_t address,
                       uint16_t count, AreaKey key);
  // Restamps the first entry covering the range with now, if there is one.
  void RefreshReadPacing(uint32_t now, uint32_t address, uint16_t count,
                         AreaKey key);
  // The first entry of key covering [address, address + count), or nullptr.
  const PacingEntry* FindCoveringEntry(uint32_t address, uint16_t count,
                                       AreaKey key) const;

  // The entries of key, in list order.
  const std::vector<PacingEntry>& EntriesOf(AreaKey key) const;
  size_t EntryCount() const { return entryCount_; }

 private:
  using Entries = std::vector<PacingEntry>;

  // The entries of one key, and bounds that hold every one of them: none
  // starts below lowestAddress or ends beyond highestEnd. A read outside
  // the bounds is covered by no entry and needs no scan. The bounds only
  // widen; the pieces of a split lie inside the entry they replace, so
  // they stay valid without being narrowed.
  struct KeyEntries {
    Entries entries;
    uint64_t highestEnd = 0;
    uint32_t lowestAddress = UINT32_MAX;

    // The place of the first entry covering [address, address + count),
    // or entries.size() if none covers it.
    size_t FirstCovering(uint32_t address, uint16_t count) const;
  };

  // The entries of key, created empty if it has none.
  KeyEntries& EntriesFor(AreaKey key);
  // Appends e, a range that no entry covers.
  void Register(KeyEntries& own, const PacingEntry& e);
  // Replaces the aged entry at `position`, which covers e, by the pieces
  // of its split.
  void ReRegister(KeyEntries& own, size_t position, const PacingEntry& e);
  // Makes sure that the next `more` appends cannot allocate; a failure
  // leaves the entries as they were.
  static void MakeRoom(Entries& entries, size_t more) {
    if (entries.capacity() - entries.size() < more) Grow(entries, more);
  }
  static void Grow(Entries& entries, size_t more);

  EntriesByKey<KeyEntries> byKey_;
  // The entries of the key last looked up: a host often reads one key
  // after another. Only adding a key moves entries, and it re-points this.
  AreaKey lastKey_ = 0;
  KeyEntries* lastEntries_ = nullptr;
  size_t entryCount_ = 0;
};

// Every read passes here, so the steps that most reads take are inline;
// splitting an entry and adding a key are not.

// Ends compared in full: taken modulo 2^32, a read running past 2^32 - 1
// would count as covered by an entry low in the address space.
inline size_t ReadPacingList::KeyEntries::FirstCovering(uint32_t address,
                                                        uint16_t count) const {
  const uint64_t end = uint64_t{address} + count;
  if (address < lowestAddress || end > highestEnd) return entries.size();
  const auto f = std::find_if(
      entries.begin(), entries.end(), [&](const PacingEntry& entry) {
        return entry.address <= address && entry.End() >= end;
      });
  return f - entries.begin();
}

inline ReadPacingList::KeyEntries& ReadPacingList::EntriesFor(AreaKey key) {
  if (lastEntries_ == nullptr || lastKey_ != key) {
    lastEntries_ = &byKey_.FindOrAdd(key);
    lastKey_ = key;
  }
  return *lastEntries_;
}

inline void ReadPacingList::Register(KeyEntries& own, const PacingEntry& e) {
  MakeRoom(own.entries, 1);
  own.entries.push_back(e);
  own.lowestAddress = std::min(own.lowestAddress, e.address);
  own.highestEnd = std::max(own.highestEnd, e.End());
  ++entryCount_;
}

inline bool ReadPacingList::CheckReadPacing(uint32_t updateTime, uint32_t now,
                                            uint32_t address, uint16_t count,
                                            AreaKey key) {
  KeyEntries& own = EntriesFor(key);
  Entries& entries = own.entries;
  const size_t position = own.FirstCovering(address, count);
  if (position == entries.size()) {
    Register(own, {address, count, now, key});
    return true;
  }
  PacingEntry& f = entries[position];
  const uint32_t age = now - f.registeredAt;
  if (updateTime > age) return false;
  if (position + 1 == entries.size() && f.address == address &&
      f.count == count) {
    // The read's own range, last already: restamped, it is moved to the end.
    f.registeredAt = now;
    return true;
  }
  ReRegister(own, position, {address, count, now, key});
  return true;
}

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_READ_PACING_H_
