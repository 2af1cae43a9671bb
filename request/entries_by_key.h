// The pacing entries of each key, in a table of open addressing
// (store/open_address_table.h): a key's place is found by two multiplies
// and mostly one compare. The table is at most half full, so that most
// searches end after a step or two; its room matters little, as a host
// reads few keys.

#ifndef MODBUS_SERVER_REQUEST_ENTRIES_BY_KEY_H_
#define MODBUS_SERVER_REQUEST_ENTRIES_BY_KEY_H_

#include <cstdint>

#include "request/host_records.h"
#include "store/open_address_table.h"

namespace modbus_server {

template <typename Entries>
class EntriesByKey {
 public:
  // The entries of key, or nullptr if it has none.
  Entries* Find(AreaKey key) { return table_.Find(key); }
  const Entries* Find(AreaKey key) const { return table_.Find(key); }
  // The entries of key, added empty if it has none. Adding may move the
  // entries of every key, so references from earlier calls go stale.
  // Strong guarantee: on std::bad_alloc the table is unchanged.
  Entries& FindOrAdd(AreaKey key) { return table_.FindOrAdd(key); }

 private:
  // Every 32-bit value is a key, so keys are held in 64 bits, where
  // 2^64 - 1 is none. From 16 places, doubling: a host that reads 64 keys
  // in turn grows the table 3 times rather than 6 (by half).
  OpenAddressTable<uint64_t, Entries, ~uint64_t{0}, 4, 16,
                   TableGrowth::kDoubling>
      table_;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_REQUEST_ENTRIES_BY_KEY_H_
