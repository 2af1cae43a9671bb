#include "host/loader/pe_file_check.h"

namespace modbus_server::module_file {
namespace {

// e_lfanew in the DOS header: where the PE header starts.
constexpr size_t kPeHeaderOffset = 0x3C;

// The PE header: the signature "PE\0\0", the COFF header, then the
// optional header. The COFF header's fields, from the signature:
constexpr uint64_t kSignature = 0x4550;
constexpr size_t kSectionCount = 6;
constexpr size_t kSymbolTable = 12;
constexpr size_t kSymbolCount = 16;
constexpr size_t kOptionalHeaderSize = 20;
constexpr size_t kCharacteristics = 22;
constexpr size_t kOptionalHeader = 24;
constexpr uint64_t kDll = 0x2000;  // IMAGE_FILE_DLL

// The optional header's fields, from its start: the magic number of PE32
// or PE32+, and SizeOfHeaders, which the part of it that is read ends with.
constexpr size_t kMagic = 0;
constexpr uint64_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr size_t kSizeOfHeaders = 60;
constexpr size_t kOptionalMin = 64;

// A section table entry: its raw data's size and offset.
constexpr size_t kSectionEntrySize = 40;
constexpr size_t kRawDataSize = 16;
constexpr size_t kRawDataOffset = 20;

constexpr uint64_t kSymbolSize = 18;

uint64_t Le(const unsigned char* p, size_t width) {
  return Field(p, width, false);
}

// The section table and each section's raw data.
bool CheckSections(ModuleBytes& file, uint64_t table, uint64_t count,
                   std::string* error) {
  if (!file.Holds(table, count * kSectionEntrySize)) {
    *error = BeyondTheEnd("the section table", table, count * kSectionEntrySize,
                          file.size());
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char s[kSectionEntrySize];
    if (!file.Read(table + i * kSectionEntrySize, sizeof s, s)) {
      *error = "cannot read the file";
      return false;
    }
    const uint64_t size = Le(s + kRawDataSize, 4);
    const uint64_t offset = Le(s + kRawDataOffset, 4);
    if (size != 0 && !file.Holds(offset, size)) {
      *error = BeyondTheEnd("section " + std::to_string(i), offset, size,
                            file.size());
      return false;
    }
  }
  return true;
}

// The COFF symbol table and the string table after it, which a DLL built
// with its symbols keeps at the end of the file. The loader needs neither,
// but a file cut within them is damaged all the same.
bool CheckSymbols(ModuleBytes& file, uint64_t table, uint64_t count,
                  std::string* error) {
  const uint64_t strings = table + count * kSymbolSize;
  unsigned char size[4];
  if (!file.Read(strings, sizeof size, size)) {
    *error = BeyondTheEnd("the symbol table", table,
                          count * kSymbolSize + sizeof size, file.size());
    return false;
  }
  if (!file.Holds(strings, Le(size, 4))) {
    *error =
        BeyondTheEnd("the string table", strings, Le(size, 4), file.size());
    return false;
  }
  return true;
}

}  // namespace

bool IsPe(FileStart start) { return start[0] == 'M' && start[1] == 'Z'; }

bool CheckPeFile(ModuleBytes& file, FileStart start, std::string* error) {
  const uint64_t pe = Le(start.data() + kPeHeaderOffset, 4);
  unsigned char h[kOptionalHeader + kOptionalMin];
  if (!file.Read(pe, sizeof h, h) || Le(h, 4) != kSignature) {
    *error = "damaged or cut short: no PE header";
    return false;
  }
  const unsigned char* optional = h + kOptionalHeader;
  const uint64_t optionalSize = Le(h + kOptionalHeaderSize, 2);
  const uint64_t magic = Le(optional + kMagic, 2);
  if ((Le(h + kCharacteristics, 2) & kDll) == 0) {
    *error = "not a DLL";
    return false;
  }
  if ((magic != kPe32 && magic != kPe32Plus) || optionalSize < kOptionalMin) {
    *error = "damaged: the PE optional header is unknown";
    return false;
  }
  const uint64_t headersSize = Le(optional + kSizeOfHeaders, 4);
  if (!file.Holds(0, headersSize)) {
    *error = BeyondTheEnd("the headers", 0, headersSize, file.size());
    return false;
  }
  const uint64_t symbols = Le(h + kSymbolTable, 4);
  return CheckSections(file, pe + kOptionalHeader + optionalSize,
                       Le(h + kSectionCount, 2), error) &&
         (symbols == 0 ||
          CheckSymbols(file, symbols, Le(h + kSymbolCount, 4), error));
}

}  // namespace modbus_server::module_file
