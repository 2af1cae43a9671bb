// libFuzzer target: the check of a module file before the platform loader
// maps it (CheckModuleBytes), on arbitrary bytes and on mutated headers of
// the real module. The input is the whole file, copied into a heap block of
// exactly its size, so that AddressSanitizer reports any read beyond it.
// For an input the check accepts, the facts that the loader relies on are
// verified again here, by code of its own: every header, segment, section
// and table that the check claims to lie within the file does. A violation
// aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "host/loader/module_file_check.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The bytes of one accepted file; every read of a field first aborts
// unless the field lies within them.
class File {
 public:
  File(const uint8_t* data, size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  uint64_t size() const { return size_; }

  // Whether bytes [offset, offset + count * each) lie within the file,
  // worked out by division so that no product or sum wraps.
  bool Within(uint64_t offset, uint64_t count, uint64_t each = 1) const {
    if (offset > size_) return false;
    return each == 0 || count <= (size_ - offset) / each;
  }

  uint64_t Get(uint64_t offset, size_t width) const {
    Check(Within(offset, width));
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      const uint8_t byte = data_[offset + (bigEndian_ ? i : width - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  bool bigEndian_;
};

// An accepted ELF file: a shared object with at least one program header;
// the program header table and every segment's file range lie within the
// file, and so do the section header table, when there is one, and every
// section that takes file space.
void VerifyElf(const uint8_t* data, size_t size) {
  Check(size >= 6);
  const bool is64 = data[4] == 2;
  Check(data[4] == 1 || is64);
  Check(data[5] == 1 || data[5] == 2);
  const File f(data, size, data[5] == 2);
  const size_t word = is64 ? 8 : 4;
  Check(f.Within(0, is64 ? 64 : 52));
  Check(f.Get(16, 2) == 3);  // ET_DYN

  const uint64_t phoff = f.Get(is64 ? 32 : 28, word);
  const uint64_t phentsize = f.Get(is64 ? 54 : 42, 2);
  const uint64_t phnum = f.Get(is64 ? 56 : 44, 2);
  Check(phnum > 0 && phentsize >= (is64 ? 56u : 32u));
  Check(f.Within(phoff, phnum, phentsize));
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t entry = phoff + i * phentsize;
    // p_offset and p_filesz: PT_LOAD, PT_DYNAMIC, PT_NOTE and every other
    // segment the loader may read from the file.
    const uint64_t offset = f.Get(entry + (is64 ? 8 : 4), word);
    const uint64_t fileSize = f.Get(entry + (is64 ? 32 : 16), word);
    Check(f.Within(offset, fileSize));
  }

  const uint64_t shoff = f.Get(is64 ? 40 : 32, word);
  if (shoff == 0) return;
  const uint64_t shentsize = f.Get(is64 ? 58 : 46, 2);
  const uint64_t shnum = f.Get(is64 ? 60 : 48, 2);
  Check(shentsize >= (is64 ? 64u : 40u));
  Check(f.Within(shoff, shnum, shentsize));
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t entry = shoff + i * shentsize;
    if (f.Get(entry + 4, 4) == 8) continue;  // SHT_NOBITS
    const uint64_t offset = f.Get(entry + (is64 ? 24 : 16), word);
    const uint64_t sectionSize = f.Get(entry + (is64 ? 32 : 20), word);
    Check(f.Within(offset, sectionSize));
  }
}

// An accepted PE file: a DLL whose PE header, optional header start,
// declared headers, section table and every section's raw data lie within
// the file; so do the COFF symbol table and the string table after it,
// when there is one, and the part of the export directory that a section's
// raw data holds.
void VerifyPe(const uint8_t* data, size_t size) {
  const File f(data, size, false);
  Check(f.Within(0, 64));
  const uint64_t pe = f.Get(0x3C, 4);
  Check(f.Within(pe, 24 + 64));
  Check(f.Get(pe, 4) == 0x4550);             // "PE\0\0"
  Check((f.Get(pe + 22, 2) & 0x2000) != 0);  // IMAGE_FILE_DLL
  const uint64_t optional = pe + 24;
  const uint64_t optionalSize = f.Get(pe + 20, 2);
  const uint64_t magic = f.Get(optional, 2);
  Check(magic == 0x10B || magic == 0x20B);
  Check(optionalSize >= 64);
  Check(f.Within(0, f.Get(optional + 60, 4)));  // SizeOfHeaders

  const uint64_t table = optional + optionalSize;
  const uint64_t sections = f.Get(pe + 6, 2);
  Check(f.Within(table, sections, 40));
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t rawSize = f.Get(table + i * 40 + 16, 4);
    const uint64_t rawOffset = f.Get(table + i * 40 + 20, 4);
    Check(rawSize == 0 || f.Within(rawOffset, rawSize));
  }

  const uint64_t symbols = f.Get(pe + 12, 4);
  if (symbols != 0) {
    const uint64_t strings = symbols + f.Get(pe + 16, 4) * 18;
    Check(f.Within(strings, 4));
    Check(f.Within(strings, f.Get(strings, 4)));
  }

  // The export directory is the first data directory, at 96 (PE32) or 112
  // (PE32+) in the optional header, when the optional header has room.
  const uint64_t directory = optional + (magic == 0x10B ? 96 : 112);
  if (directory + 8 > table) return;
  const uint64_t rva = f.Get(directory, 4);
  const uint64_t length = f.Get(directory + 4, 4);
  if (rva == 0 || length == 0) return;
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t entry = table + i * 40;
    const uint64_t address = f.Get(entry + 12, 4);
    const uint64_t rawSize = f.Get(entry + 16, 4);
    const uint64_t rawOffset = f.Get(entry + 20, 4);
    if (rva < address || rva - address >= rawSize) continue;
    const uint64_t inSection = rva - address;
    const uint64_t held =
        length < rawSize - inSection ? length : rawSize - inSection;
    Check(f.Within(rawOffset + inSection, held));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of exactly the input's size: the sanitizer sees any read past
  // its end (new of zero bytes still gives a block of its own).
  const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  std::string error;
  const bool accepted = modbus_server::CheckModuleBytes(
      std::span<const uint8_t>(bytes.get(), size), &error);
  if (!accepted) {
    Check(!error.empty());
    return 0;
  }
  Check(size >= 4);
  if (bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    VerifyElf(bytes.get(), size);
  } else {
    Check(bytes[0] == 'M' && bytes[1] == 'Z');
    VerifyPe(bytes.get(), size);
  }
  return 0;
}
