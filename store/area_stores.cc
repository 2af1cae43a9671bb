#include "store/area_stores.h"

#include <algorithm>
#include <cstring>

namespace modbus_server {
namespace {

// Moves n words (2n bytes) of at most one page. For a memcpy or memset whose
// size it knows to be at most a page, GCC emits a string instruction
// (rep movs/stos) that starts slowly and doubled the cost of a 2048-word
// request; memmove it leaves to the C library, whose vector copy is fast.
// The ranges never overlap.
void CopyWords(void* destination, const void* source, uint64_t n) {
  std::memmove(destination, source, 2 * n);
}

// The words of every page that was never written.
constexpr WordPage kZeroPage{};

}  // namespace

bool DeclaredAreaTable::HoldsAreaOf(AreaKey key) const {
  return std::any_of(keys_.begin(), keys_.end(), [key](AreaKey declared) {
    return AreaOf(declared) == AreaOf(key);
  });
}

void DeclaredAreaTable::AddKey(AreaKey key) {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    keys_.push_back(key);
  }
}

void BuildDeclaredAreaTable(DeclaredAreaTable& table,
                            const DeviceTypeRecord* rows, uint16_t rowCount) {
  for (uint16_t i = 0; i < rowCount; ++i) {
    const uint32_t typeCode =
        DecimalTextValue(rows[i].typeCode, sizeof rows[i].typeCode);
    table.AddKey(AreaKeyFromTypeCode(static_cast<uint16_t>(typeCode), 0));
  }
}

// Builds the missing pages of [first, last] in a map of their own and only
// then moves them over, so that a failed allocation leaves pages_ as it was.
// Returns the iterator to page first.
AreaStore::PageMap::iterator AreaStore::InsertMissingPages(uint64_t first,
                                                           uint64_t last) {
  PageMap fresh;
  auto existing = pages_.lower_bound(first);
  for (uint64_t p = first;; ++p) {
    if (existing != pages_.end() && existing->first == p) {
      ++existing;
    } else {
      fresh.try_emplace(fresh.end(), p);  // zeroed in place, not copied
    }
    if (p == last) break;
  }
  if (!fresh.empty()) pages_.merge(fresh);
  return pages_.find(first);
}

bool AreaStore::WriteWords(uint64_t address, const uint8_t* words,
                           uint64_t count) {
  if (!InRange(address, count) || count == 0) return false;
  const uint64_t first = address / kPageWords;
  const uint64_t last = (address + count - 1) / kPageWords;
  auto page = InsertMissingPages(first, last);
  uint64_t offset = address % kPageWords;
  for (uint64_t remaining = count; remaining != 0; ++page) {
    const uint64_t n = std::min(remaining, kPageWords - offset);
    CopyWords(page->second.words + offset, words, n);
    words += 2 * n;
    remaining -= n;
    offset = 0;
  }
  return true;
}

bool AreaStore::ReadWords(uint64_t address, uint64_t count,
                          uint8_t* destination) const {
  if (!InRange(address, count)) return false;
  uint64_t pageIndex = address / kPageWords;
  uint64_t offset = address % kPageWords;
  auto page = pages_.lower_bound(pageIndex);
  for (uint64_t remaining = count; remaining != 0; ++pageIndex) {
    const uint64_t n = std::min(remaining, kPageWords - offset);
    if (page != pages_.end() && page->first == pageIndex) {
      CopyWords(destination, page->second.words + offset, n);
      ++page;
    } else {
      CopyWords(destination, kZeroPage.words, n);
    }
    destination += 2 * n;
    remaining -= n;
    offset = 0;
  }
  return true;
}

const WordPage* AreaStore::FindPage(uint64_t pageIndex) const {
  auto page = pages_.find(pageIndex);
  return page == pages_.end() ? nullptr : &page->second;
}

AreaStore* AreaStoreRegistry::FindAreaStore(AreaKey key) {
  auto store = stores_.find(key);
  return store == stores_.end() ? nullptr : &store->second;
}

const AreaStore* AreaStoreRegistry::FindAreaStore(AreaKey key) const {
  auto store = stores_.find(key);
  return store == stores_.end() ? nullptr : &store->second;
}

bool AreaStoreRegistry::CreateAreaStore(AreaKey key,
                                        const DeclaredAreaTable& declared) {
  if (!declared.HoldsAreaOf(key)) return false;
  return stores_.try_emplace(key).second;
}

bool AreaStoreRegistry::ReadAreaWords(AreaKey key, uint32_t address,
                                      uint16_t count,
                                      uint8_t* destination) const {
  const AreaStore* store = FindAreaStore(key);
  return store != nullptr && store->ReadWords(address, count, destination);
}

bool AreaStoreRegistry::EraseAreaStore(AreaKey key) {
  stores_.erase(key);
  return true;
}

}  // namespace modbus_server
