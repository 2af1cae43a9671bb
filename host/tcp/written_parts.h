// Which words of the module's memory have been written, by unit and table,
// and which changed since a console last asked: every write and erase that
// the gateway passes to the module is noted here.
//
// Bounded whatever the writes: a table keeps at most a given number of
// ranges, and past it the two closest ranges become one range over the gap
// between them (so a part may then cover a few words never written, which
// read as 0). There are at most 256 units of 4 tables.
//
// Threads: every method may be called from any thread.

#ifndef MODBUS_SERVER_HOST_TCP_WRITTEN_PARTS_H_
#define MODBUS_SERVER_HOST_TCP_WRITTEN_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace modbus_server::tcp {

// The module's four tables of each unit.
enum class Table : uint8_t {
  kCoils,
  kDiscreteInputs,
  kInputRegisters,
  kHoldingRegisters,
};

// The table that function code reaches in the module (1, 5, 15: coils; 2:
// discrete inputs; 4: input registers; 3, 6, 16: holding registers); none
// for the others, which reach no memory.
std::optional<Table> TableOfFunction(uint8_t functionCode);
// The read function code of table, which reaches it for reads, writes and
// erases alike.
uint8_t FunctionOfTable(Table table);
// "coils", "discrete-inputs", "input-registers", "holding-registers".
std::string_view TableName(Table table);
std::optional<Table> TableNamed(std::string_view name);
// Coils and discrete inputs hold bits, one a word.
bool IsBitTable(Table table);

// Words [start, start + count).
struct WordRange {
  uint32_t start = 0;
  uint32_t count = 0;
  bool operator==(const WordRange&) const = default;
};

// Disjoint ranges, in order, none adjacent to the next.
class RangeSet {
 public:
  // REQUIRES: mostRanges >= 1.
  explicit RangeSet(size_t mostRanges) : mostRanges_(mostRanges) {}

  // Adds [start, start + count), merged with the ranges it touches; past
  // mostRanges, the two closest ranges become one. count 0 adds nothing.
  void Add(uint32_t start, uint32_t count);
  std::vector<WordRange> Ranges() const;
  bool empty() const { return ends_.empty(); }

 private:
  void MergeClosest();

  size_t mostRanges_;
  std::map<uint64_t, uint64_t> ends_;  // start -> end, exclusive
};

struct TableRanges {
  uint8_t unit = 0;
  Table table = Table::kCoils;
  std::vector<WordRange> ranges;
};

inline constexpr size_t kMostWrittenRanges = 256;
inline constexpr size_t kMostChangedRanges = 64;

class WrittenParts {
 public:
  WrittenParts() = default;
  WrittenParts(const WrittenParts&) = delete;
  WrittenParts& operator=(const WrittenParts&) = delete;

  void OnWrite(uint8_t unit, Table table, uint32_t address, uint32_t count);
  // The table has no memory from now on; what it held counts as changed.
  void OnErase(uint8_t unit, Table table);

  // Whether the table has memory: written since it was last erased.
  bool Written(uint8_t unit, Table table) const;
  // The written tables with their parts, by unit and table.
  std::vector<TableRanges> Tables() const;
  // The ranges changed since the last call, by unit and table; from then
  // on none.
  std::vector<TableRanges> TakeChanges();

 private:
  using Key = std::pair<uint8_t, Table>;
  static std::vector<TableRanges> Listed(const std::map<Key, RangeSet>& sets);

  mutable std::mutex mutex_;
  std::map<Key, RangeSet> written_;
  std::map<Key, RangeSet> changed_;
};

}  // namespace modbus_server::tcp

#endif  // MODBUS_SERVER_HOST_TCP_WRITTEN_PARTS_H_
