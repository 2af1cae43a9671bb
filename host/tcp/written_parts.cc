/*
 * Maps function codes to tables and tracks, by unit and table, which word ranges were written.
 * Each write enters two range sets under one lock: written_, kept until the table is erased, and
 * changed_, which TakeChanges hands over and empties. Both rely on RangeSet, which merges as it
 * inserts, so its map stays sorted, disjoint and bounded.
 */
#include "host/tcp/written_parts.h"

#include <array>
#include <iterator>

#include "util/contract.h"

namespace modbus_server::tcp {
namespace {

// Indexed by the Table enumerators, so the order must match theirs; TableNamed also casts the
// index back to a Table.
constexpr std::array<std::string_view, 4> kTableNames = {
    "coils", "discrete-inputs", "input-registers", "holding-registers"};

}  // namespace

std::optional<Table> TableOfFunction(uint8_t functionCode) {
  switch (functionCode) {
    case 1:
    case 5:
    case 15: return Table::kCoils;
    case 2: return Table::kDiscreteInputs;
    case 4: return Table::kInputRegisters;
    case 3:
    case 6:
    case 16: return Table::kHoldingRegisters;
    default: return std::nullopt;
  }
}

uint8_t FunctionOfTable(Table table) {
  // In enumerator order, not numeric order: input registers are read with 4, holding registers
  // with 3.
  constexpr std::array<uint8_t, 4> kFunctions = {1, 2, 4, 3};
  return kFunctions[static_cast<size_t>(table)];
}

std::string_view TableName(Table table) {
  return kTableNames[static_cast<size_t>(table)];
}

std::optional<Table> TableNamed(std::string_view name) {
  for (size_t i = 0; i < kTableNames.size(); ++i) {
    if (kTableNames[i] == name) return static_cast<Table>(i);
  }
  return std::nullopt;
}

bool IsBitTable(Table table) {
  return table == Table::kCoils || table == Table::kDiscreteInputs;
}

void RangeSet::Add(uint32_t start, uint32_t count) {
  MODBUS_SERVER_REQUIRE(mostRanges_ >= 1);
  if (count == 0) return;
  uint64_t from = start;
  // The sum is 64-bit, so a range reaching the last address does not wrap: 4294967295 + 1 gives
  // 4294967296.
  uint64_t to = from + count;
  // The first range that may touch [from, to): the last starting at or
  // before from, when it reaches from.
  auto at = ends_.upper_bound(from);
  if (at != ends_.begin() && std::prev(at)->second >= from) --at;
  // With [0, 10) and [20, 30) held, adding [10, 20) starts at the first range, which ends at 10,
  // then takes in the second, which starts at 20, and leaves [0, 30).
  while (at != ends_.end() && at->first <= to) {
    from = std::min(from, at->first);
    to = std::max(to, at->second);
    at = ends_.erase(at);
  }
  ends_.emplace(from, to);
  // An Add leaves at most one range more than before, so one merge restores the bound.
  if (ends_.size() > mostRanges_) MergeClosest();
}

// Needs at least two ranges. Of equal gaps the lowest wins: [0, 2), [10, 12), [13, 14) have gaps 8
// and 1, and become [0, 2), [10, 14).
void RangeSet::MergeClosest() {
  auto closest = ends_.begin();
  uint64_t smallestGap = UINT64_MAX;
  for (auto at = ends_.begin(); std::next(at) != ends_.end(); ++at) {
    const uint64_t gap = std::next(at)->first - at->second;
    if (gap < smallestGap) {
      smallestGap = gap;
      closest = at;
    }
  }
  const auto next = std::next(closest);
  closest->second = next->second;
  ends_.erase(next);
}

std::vector<WordRange> RangeSet::Ranges() const {
  std::vector<WordRange> ranges;
  for (const auto& [start, end] : ends_) {
    ranges.push_back(
        {static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
  }
  return ranges;
}

void WrittenParts::OnWrite(uint8_t unit, Table table, uint32_t address,
                           uint32_t count) {
  const Key key{unit, table};
  std::lock_guard<std::mutex> lock(mutex_);
  written_.try_emplace(key, kMostWrittenRanges)
      .first->second.Add(address, count);
  changed_.try_emplace(key, kMostChangedRanges)
      .first->second.Add(address, count);
}

void WrittenParts::OnErase(uint8_t unit, Table table) {
  const Key key{unit, table};
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = written_.find(key);
  if (found == written_.end()) return;
  RangeSet& changed =
      changed_.try_emplace(key, kMostChangedRanges).first->second;
  // Must run before written_ loses the set. Changes not yet taken stay, and folding into at most
  // 64 ranges may widen what is reported.
  for (const WordRange& range : found->second.Ranges()) {
    changed.Add(range.start, range.count);
  }
  written_.erase(found);
}

bool WrittenParts::Written(uint8_t unit, Table table) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_.contains({unit, table});
}

std::vector<TableRanges> WrittenParts::Tables() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Listed(written_);
}

std::vector<TableRanges> WrittenParts::TakeChanges() {
  std::map<Key, RangeSet> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap leaves changed_ empty and lets the list be built after the lock is released, so
    // writers do not wait for it.
    changed.swap(changed_);
  }
  return Listed(changed);
}

std::vector<TableRanges> WrittenParts::Listed(
    const std::map<Key, RangeSet>& sets) {
  std::vector<TableRanges> tables;
  for (const auto& [key, set] : sets) {
    tables.push_back({key.first, key.second, set.Ranges()});
  }
  return tables;
}

}  // namespace modbus_server::tcp
