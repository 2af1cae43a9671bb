/*
 * Compares two request records through a table that gives the place and size of each field. A
 * numeric field is reported with its old and new values, an area of bytes with how many of them
 * differ and where the first one is. Equal fields leave no entry.
 */
#include "host/scenario/request_diff.h"

#include <cstddef>
#include <cstdint>

#include "host/records/record_access.h"

namespace modbus_server::scenario {
namespace {

struct Field {
  const char* name;
  size_t offset;
  size_t size;
  bool numeric;  // a little-endian number, else an area of bytes
};

// The order of the rows is the order of the results, and the names appear in the output. Bytes
// that no row covers would change unreported, so a new field in the record needs a row here.
constexpr Field kFields[] = {
    {"hostBytes0", offsetof(KALVORA_RequestRecord, hostBytes0), 36, false},
    {"command", offsetof(KALVORA_RequestRecord, command), 1, true},
    {"hostByte37", offsetof(KALVORA_RequestRecord, hostByte37), 1, false},
    {"unit", offsetof(KALVORA_RequestRecord, unit), 1, true},
    {"functionCode", offsetof(KALVORA_RequestRecord, functionCode), 1, true},
    {"hostBytes40", offsetof(KALVORA_RequestRecord, hostBytes40), 4, false},
    {"address", offsetof(KALVORA_RequestRecord, address), 4, true},
    {"hostBytes48", offsetof(KALVORA_RequestRecord, hostBytes48), 4, false},
    {"count", offsetof(KALVORA_RequestRecord, count), 2, true},
    {"words", offsetof(KALVORA_RequestRecord, words),
     2 * KALVORA_MaxRequestWords, false},
    {"hostBytes4150", offsetof(KALVORA_RequestRecord, hostBytes4150), 2, false},
    {"timeStamp", offsetof(KALVORA_RequestRecord, timeStamp), 4, true},
};

std::string ByteAreaChange(const uint8_t* before, const uint8_t* after,
                           size_t size) {
  size_t changed = 0;
  size_t first = 0;
  // Runs from the end, so that first is left at the lowest changed index; the test before the
  // decrement stops at 0 without wrapping. Changes at 5 and 9 of 36 give "2 of 36 bytes changed,
  // the first at offset 5", an offset within the area, not the record.
  for (size_t i = size; i-- > 0;) {
    if (before[i] == after[i]) continue;
    ++changed;
    first = i;
  }
  return std::to_string(changed) + " of " + std::to_string(size) +
         " bytes changed, the first at offset " + std::to_string(first);
}

}  // namespace

std::vector<FieldChange> DiffRequest(const KALVORA_RequestRecord& before,
                                     const KALVORA_RequestRecord& after) {
  // Reading any object through uint8_t pointers is allowed, which lets one loop compare fields of
  // every type.
  const auto* b = reinterpret_cast<const uint8_t*>(&before);
  const auto* a = reinterpret_cast<const uint8_t*>(&after);
  std::vector<FieldChange> changes;
  for (const Field& f : kFields) {
    const uint8_t* fb = b + f.offset;
    const uint8_t* fa = a + f.offset;
    bool same = true;
    for (size_t i = 0; i < f.size; ++i) same = same && fb[i] == fa[i];
    if (same) continue;
    if (f.numeric) {
      // LittleEndianAt takes at most 4 bytes, so a row may be marked numeric only up to that size;
      // those in the table have 1, 2 or 4.
      const uint32_t was = records::LittleEndianAt(fb, f.size);
      const uint32_t is = records::LittleEndianAt(fa, f.size);
      changes.push_back({f.name, true, was, is,
                         std::string(f.name) + " " + std::to_string(was) +
                             " -> " + std::to_string(is)});
    } else {
      // The two zeros only fill the places of before and after; users must look at numeric first,
      // as ChangesJson does.
      changes.push_back(
          {f.name, false, 0, 0,
           std::string(f.name) + ": " + ByteAreaChange(fb, fa, f.size)});
    }
  }
  return changes;
}

}  // namespace modbus_server::scenario
