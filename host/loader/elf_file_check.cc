#include "host/loader/elf_file_check.h"

#include <algorithm>

namespace modbus_server::module_file {
namespace {

// e_ident: the file's class (32 or 64 bits) and byte order.
constexpr size_t kIdentClass = 4;
constexpr size_t kIdentEncoding = 5;
constexpr unsigned char kClass32 = 1, kClass64 = 2;
constexpr unsigned char kLittleEndian = 1, kBigEndian = 2;

// e_type, the same in either class, and the type of a shared object.
constexpr size_t kType = 16;
constexpr uint64_t kSharedObject = 3;  // ET_DYN

constexpr uint64_t kSectionNoBits = 8;  // sh_type SHT_NOBITS

// Where the fields of an ELF file lie, for 32- and 64-bit files.
struct ElfLayout {
  size_t headerSize;
  size_t word;  // the width of an address or offset
  size_t phoff, shoff, phentsize, phnum, shentsize, shnum;
  size_t phEntrySize, phOffset, phFileSize;
  size_t shEntrySize, shType, shOffset, shSize;
};

constexpr ElfLayout kElf32 = {.headerSize = 52,
                              .word = 4,
                              .phoff = 28,
                              .shoff = 32,
                              .phentsize = 42,
                              .phnum = 44,
                              .shentsize = 46,
                              .shnum = 48,
                              .phEntrySize = 32,
                              .phOffset = 4,
                              .phFileSize = 16,
                              .shEntrySize = 40,
                              .shType = 4,
                              .shOffset = 16,
                              .shSize = 20};
constexpr ElfLayout kElf64 = {.headerSize = 64,
                              .word = 8,
                              .phoff = 32,
                              .shoff = 40,
                              .phentsize = 54,
                              .phnum = 56,
                              .shentsize = 58,
                              .shnum = 60,
                              .phEntrySize = 56,
                              .phOffset = 8,
                              .phFileSize = 32,
                              .shEntrySize = 64,
                              .shType = 4,
                              .shOffset = 24,
                              .shSize = 32};

// The start of every module file holds the whole ELF header.
static_assert(kElf32.headerSize <= kStartSize &&
              kElf64.headerSize <= kStartSize);

// The largest table entry that the check reads.
constexpr size_t kLargestEntry =
    std::max({kElf32.phEntrySize, kElf32.shEntrySize, kElf64.phEntrySize,
              kElf64.shEntrySize});

// An ELF file as its class and byte order lay it out.
struct ElfFile {
  ModuleBytes& bytes;
  const ElfLayout& layout;
  bool bigEndian;

  uint64_t Get(const unsigned char* p, size_t width) const {
    return Field(p, width, bigEndian);
  }
};

// A table of count entries of entrySize bytes at offset, each naming a
// piece of the file by its offset and size fields.
struct Table {
  const char* what;
  const char* headers;
  uint64_t offset, entrySize, count;
  size_t minEntrySize, offsetField, sizeField;
  bool hasNoBits;  // sections of type SHT_NOBITS take no file space
};

bool CheckEntry(const ElfFile& elf, const Table& table, uint64_t i,
                std::string* error) {
  unsigned char e[kLargestEntry];
  if (!elf.bytes.Read(table.offset + i * table.entrySize, table.minEntrySize,
                      e)) {
    *error = "cannot read the file";
    return false;
  }
  if (table.hasNoBits && elf.Get(e + elf.layout.shType, 4) == kSectionNoBits) {
    return true;
  }
  const uint64_t offset = elf.Get(e + table.offsetField, elf.layout.word);
  const uint64_t size = elf.Get(e + table.sizeField, elf.layout.word);
  if (elf.bytes.Holds(offset, size)) return true;
  *error = BeyondTheEnd(std::string(table.what) + " " + std::to_string(i),
                        offset, size, elf.bytes.size());
  return false;
}

bool CheckTable(const ElfFile& elf, const Table& table, std::string* error) {
  const std::string name = table.headers;
  if (table.entrySize < table.minEntrySize) {
    *error = "damaged: " + name + " are too small";
    return false;
  }
  if (!elf.bytes.Holds(table.offset, table.count * table.entrySize)) {
    *error = BeyondTheEnd(name, table.offset, table.count * table.entrySize,
                          elf.bytes.size());
    return false;
  }
  for (uint64_t i = 0; i < table.count; ++i) {
    if (!CheckEntry(elf, table, i, error)) return false;
  }
  return true;
}

// The ELF header h, then the program headers with their segments and the
// section headers, when there are any, with their sections.
bool CheckHeaders(const ElfFile& elf, const unsigned char* h,
                  std::string* error) {
  const ElfLayout& layout = elf.layout;
  if (elf.Get(h + kType, 2) != kSharedObject) {
    *error = "not a shared library (ELF type " +
             std::to_string(elf.Get(h + kType, 2)) + ")";
    return false;
  }
  const Table segments{"segment",
                       "the program headers",
                       elf.Get(h + layout.phoff, layout.word),
                       elf.Get(h + layout.phentsize, 2),
                       elf.Get(h + layout.phnum, 2),
                       layout.phEntrySize,
                       layout.phOffset,
                       layout.phFileSize,
                       false};
  const Table sections{"section",
                       "the section headers",
                       elf.Get(h + layout.shoff, layout.word),
                       elf.Get(h + layout.shentsize, 2),
                       elf.Get(h + layout.shnum, 2),
                       layout.shEntrySize,
                       layout.shOffset,
                       layout.shSize,
                       true};
  if (segments.count == 0) {
    *error = "not a shared library (no program headers)";
    return false;
  }
  return CheckTable(elf, segments, error) &&
         (sections.offset == 0 || CheckTable(elf, sections, error));
}

}  // namespace

bool IsElf(FileStart start) {
  return start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' &&
         start[3] == 'F';
}

bool CheckElfFile(ModuleBytes& file, FileStart start, std::string* error) {
  const unsigned char fileClass = start[kIdentClass];
  const unsigned char encoding = start[kIdentEncoding];
  if ((fileClass != kClass32 && fileClass != kClass64) ||
      (encoding != kLittleEndian && encoding != kBigEndian)) {
    *error = "damaged: an ELF file of unknown class or byte order";
    return false;
  }
  const ElfFile elf{file, fileClass == kClass32 ? kElf32 : kElf64,
                    encoding == kBigEndian};
  return CheckHeaders(elf, start.data(), error);
}

}  // namespace modbus_server::module_file
