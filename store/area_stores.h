// The Modbus server's memory: per (unit, area) key a sparse store of 16-bit
// words in pages of 256, created on first write, plus the table of areas the
// device declares, which decides which keys may get a store at all.
//
// Error handling: operations that refuse a request answer false and change
// nothing. Operations that allocate give the strong guarantee: when an
// allocation throws std::bad_alloc, the exception propagates and nothing has
// changed.

#ifndef MODBUS_SERVER_STORE_AREA_STORES_H_
#define MODBUS_SERVER_STORE_AREA_STORES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "store/area_key.h"
#include "store/page_table.h"

namespace modbus_server {

// The areas that the device declares, one key (unit 0) per distinct area,
// in the order of the rows that first yield them.
class DeclaredAreaTable {
 public:
  const std::vector<AreaKey>& keys() const { return keys_; }
  // Whether some declared key has the area (low 16 bits) of key.
  bool HoldsAreaOf(AreaKey key) const;
  // Appends key unless a key equal in all 32 bits is already held.
  void AddKey(AreaKey key);

 private:
  std::vector<AreaKey> keys_;
};

// The paged memory of one (unit, area).
class AreaStore {
 public:
  // The largest allowed end (address + count) of a read or a write.
  static constexpr uint64_t kBound = 4294967295u;

  // Stores count words (2 * count bytes, least significant byte first) at
  // address, creating each missing page. False, with nothing stored, when
  // the range ends beyond kBound or count is 0.
  bool WriteWords(uint64_t address, const uint8_t* words, uint64_t count);
  // Copies count words from address into destination, zeros for words never
  // written. False, with destination untouched, when the range ends beyond
  // kBound. Never allocates.
  bool ReadWords(uint64_t address, uint64_t count, uint8_t* destination) const;

  size_t PageCount() const { return pages_.size(); }
  // The page of that index, or nullptr.
  const WordPage* FindPage(uint64_t pageIndex) const {
    return pages_.Find(pageIndex);
  }

 private:
  // address + count <= kBound, without wrapping for huge addresses.
  static bool InRange(uint64_t address, uint64_t count) {
    return address <= kBound && count <= kBound - address;
  }

  PageTable pages_;
};

// The stores of all keys, compared in all 32 bits.
class AreaStoreRegistry {
 public:
  AreaStore* FindAreaStore(AreaKey key);
  const AreaStore* FindAreaStore(AreaKey key) const;
  // Registers an empty store under key and returns it, when the table
  // declares key's area; otherwise registers nothing and returns nullptr.
  // Strong guarantee. REQUIRES: key has no store.
  AreaStore* CreateAreaStore(AreaKey key, const DeclaredAreaTable& declared);
  // False when key has no store or the store refuses the range; true when
  // count words stand in destination.
  bool ReadAreaWords(AreaKey key, uint32_t address, uint16_t count,
                     uint8_t* destination) const;
  // Removes key's store with all its pages, if there is one. An erase never
  // refuses, so the answer is true in every case, a key without a store
  // included.
  bool EraseAreaStore(AreaKey key);

  size_t StoreCount() const { return stores_.size(); }
  const std::map<AreaKey, AreaStore>& stores() const { return stores_; }

 private:
  std::map<AreaKey, AreaStore> stores_;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_STORE_AREA_STORES_H_
