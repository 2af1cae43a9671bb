/*
 * Holds the server's words in one paged store per key and decides which keys may have one. A write
 * needs a store, which is created only if the declared table holds the key's area; its pages are
 * then made before words are copied. A read never creates anything: it fails for a key without a
 * store, but gives zeros for missing pages of an existing one.
 */
#include "store/area_stores.h"

#include <algorithm>

#include "util/contract.h"

namespace modbus_server {

bool DeclaredAreaTable::HoldsAreaOf(AreaKey key) const {
  return std::any_of(keys_.begin(), keys_.end(), [key](AreaKey declared) {
    // The unit is ignored: declared key 0x00000003 admits 0x00050003, the same area of unit 5.
    return AreaOf(declared) == AreaOf(key);
  });
}

void DeclaredAreaTable::AddKey(AreaKey key) {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    keys_.push_back(key);
  }
}

bool AreaStore::WriteWords(uint64_t address, const uint8_t* words,
                           uint64_t count) {
  if (!InRange(address, count) || count == 0) return false;
  uint64_t offset = address % kPageWords;
  // All pages are made before the first word is copied, so a failed allocation leaves no
  // half-written range. The loop below relies on this too, as it uses each found page without a
  // null check.
  if (WordPage* block = pages_.MakePages(address, count)) {
    CopyWordsInPieces(block->words + offset, words, count);
    return true;
  }
  for (uint64_t page = address / kPageWords, remaining = count; remaining != 0;
       ++page) {
    // With 256-word pages, 10 words at address 250 split into 6 at offset 250 and 4 at offset 0 of
    // the next page.
    const uint64_t n = std::min(remaining, kPageWords - offset);
    CopyWords(pages_.Find(page)->words + offset, words, n);
    words += 2 * n;
    remaining -= n;
    offset = 0;
  }
  return true;
}

bool AreaStore::ReadWords(uint64_t address, uint64_t count,
                          uint8_t* destination) const {
  if (!InRange(address, count)) return false;
  uint64_t offset = address % kPageWords;
  for (uint64_t page = address / kPageWords, remaining = count; remaining != 0;
       ++page) {
    const uint64_t n = std::min(remaining, kPageWords - offset);
    const WordPage* held = pages_.Find(page);
    CopyWords(destination,
              (held != nullptr ? held : &kZeroPage)->words + offset, n);
    destination += 2 * n;
    remaining -= n;
    offset = 0;
  }
  return true;
}

AreaStore* AreaStoreRegistry::FindAreaStore(AreaKey key) {
  auto store = stores_.find(key);
  return store == stores_.end() ? nullptr : &store->second;
}

const AreaStore* AreaStoreRegistry::FindAreaStore(AreaKey key) const {
  auto store = stores_.find(key);
  return store == stores_.end() ? nullptr : &store->second;
}

AreaStore* AreaStoreRegistry::CreateAreaStore(
    AreaKey key, const DeclaredAreaTable& declared) {
  MODBUS_SERVER_REQUIRE(FindAreaStore(key) == nullptr);
  if (!declared.HoldsAreaOf(key)) return nullptr;
  // Map nodes stay put, so this pointer remains valid until the key is erased.
  return &stores_.try_emplace(key).first->second;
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
