#include "host/loader/module_file_check.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

namespace modbus_server {
namespace {

// Random access to the bytes of a module file of known size, wherever
// they are held.
class ModuleBytes {
 public:
  uint64_t size() const { return size_; }

  // Whether bytes [offset, offset + length) lie within the file.
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Reads length bytes at offset; false when they are not all there.
  bool Read(uint64_t offset, size_t length, unsigned char* out) {
    return Holds(offset, length) && ReadHeld(offset, length, out);
  }

 protected:
  ModuleBytes() = default;
  ~ModuleBytes() = default;

  uint64_t size_ = 0;

 private:
  // Reads bytes that Holds has shown to lie within the file.
  virtual bool ReadHeld(uint64_t offset, size_t length, unsigned char* out) = 0;
};

// The bytes of a file on disk, read a header at a time.
class FileBytes final : public ModuleBytes {
 public:
  bool Open(const std::string& path, std::string* error) {
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::status(path, ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
      *error = "not a regular file";
      return false;
    }
    size_ = std::filesystem::file_size(path, ec);
    file_.open(path, std::ios::binary);
    if (ec || !file_) {
      *error = "cannot read the file";
      return false;
    }
    return true;
  }

 private:
  bool ReadHeld(uint64_t offset, size_t length, unsigned char* out) override {
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(out),
               static_cast<std::streamsize>(length));
    return static_cast<size_t>(file_.gcount()) == length;
  }

  std::ifstream file_;
};

// The bytes of a whole file held in memory.
class MemoryBytes final : public ModuleBytes {
 public:
  explicit MemoryBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {
    size_ = bytes.size();
  }

 private:
  bool ReadHeld(uint64_t offset, size_t length, unsigned char* out) override {
    if (length != 0) std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

  std::span<const uint8_t> bytes_;
};

// An unsigned field of width bytes at p.
uint64_t Field(const unsigned char* p, size_t width, bool bigEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const unsigned char byte = bigEndian ? p[i] : p[width - 1 - i];
    value = value << 8 | byte;
  }
  return value;
}

std::string BeyondTheEnd(const std::string& what, uint64_t offset,
                         uint64_t length, uint64_t size) {
  return "damaged or cut short: bytes " + std::to_string(offset) + " to " +
         std::to_string(offset + length) + " (" + what +
         ") lie past the end of the file (" + std::to_string(size) + " bytes)";
}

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

constexpr uint64_t kElfSharedObject = 3;  // e_type ET_DYN
constexpr uint64_t kSectionNoBits = 8;    // sh_type SHT_NOBITS

// Checks that the ELF header, the program headers with their segments and
// the section headers with their sections all lie within the file.
class ElfChecker {
 public:
  ElfChecker(ModuleBytes& file, const ElfLayout& layout, bool bigEndian)
      : file_(file), layout_(layout), bigEndian_(bigEndian) {}

  bool Check(std::string* error) {
    unsigned char h[64];
    if (!file_.Read(0, layout_.headerSize, h)) {
      *error = "damaged or cut short: the ELF header is incomplete";
      return false;
    }
    if (Get(h + 16, 2) != kElfSharedObject) {
      *error = "not a shared library (ELF type " +
               std::to_string(Get(h + 16, 2)) + ")";
      return false;
    }
    const Table segments{"segment",
                         "the program headers",
                         Get(h + layout_.phoff, layout_.word),
                         Get(h + layout_.phentsize, 2),
                         Get(h + layout_.phnum, 2),
                         layout_.phEntrySize,
                         layout_.phOffset,
                         layout_.phFileSize,
                         false};
    const Table sections{"section",
                         "the section headers",
                         Get(h + layout_.shoff, layout_.word),
                         Get(h + layout_.shentsize, 2),
                         Get(h + layout_.shnum, 2),
                         layout_.shEntrySize,
                         layout_.shOffset,
                         layout_.shSize,
                         true};
    if (segments.count == 0) {
      *error = "not a shared library (no program headers)";
      return false;
    }
    return CheckTable(segments, error) &&
           (sections.offset == 0 || CheckTable(sections, error));
  }

 private:
  // A table of count entries of entrySize bytes at offset, each naming a
  // piece of the file by its offset and size fields.
  struct Table {
    const char* what;
    const char* headers;
    uint64_t offset, entrySize, count;
    size_t minEntrySize, offsetField, sizeField;
    bool hasNoBits;  // sections of type SHT_NOBITS take no file space
  };

  uint64_t Get(const unsigned char* p, size_t width) const {
    return Field(p, width, bigEndian_);
  }

  bool CheckTable(const Table& table, std::string* error) {
    const std::string name = table.headers;
    if (table.entrySize < table.minEntrySize) {
      *error = "damaged: " + name + " are too small";
      return false;
    }
    if (!file_.Holds(table.offset, table.count * table.entrySize)) {
      *error = BeyondTheEnd(name, table.offset, table.count * table.entrySize,
                            file_.size());
      return false;
    }
    for (uint64_t i = 0; i < table.count; ++i) {
      if (!CheckEntry(table, i, error)) return false;
    }
    return true;
  }

  bool CheckEntry(const Table& table, uint64_t i, std::string* error) {
    unsigned char e[64];
    if (!file_.Read(table.offset + i * table.entrySize, table.minEntrySize,
                    e)) {
      *error = "cannot read the file";
      return false;
    }
    if (table.hasNoBits && Get(e + layout_.shType, 4) == kSectionNoBits) {
      return true;
    }
    const uint64_t offset = Get(e + table.offsetField, layout_.word);
    const uint64_t size = Get(e + table.sizeField, layout_.word);
    if (file_.Holds(offset, size)) return true;
    *error = BeyondTheEnd(std::string(table.what) + " " + std::to_string(i),
                          offset, size, file_.size());
    return false;
  }

  ModuleBytes& file_;
  const ElfLayout& layout_;
  bool bigEndian_;
};

bool CheckElf(ModuleBytes& file, const unsigned char* ident,
              std::string* error) {
  const unsigned char fileClass = ident[4];
  const unsigned char encoding = ident[5];
  if ((fileClass != 1 && fileClass != 2) || (encoding != 1 && encoding != 2)) {
    *error = "damaged: an ELF file of unknown class or byte order";
    return false;
  }
  ElfChecker checker(file, fileClass == 1 ? kElf32 : kElf64, encoding == 2);
  return checker.Check(error);
}

constexpr uint64_t kPeDll = 0x2000;  // IMAGE_FILE_DLL
constexpr size_t kPeSectionSize = 40;
constexpr size_t kPeOptionalMin = 64;  // up to SizeOfHeaders

uint64_t Le(const unsigned char* p, size_t width) {
  return Field(p, width, false);
}

bool CheckPeSections(ModuleBytes& file, uint64_t table, uint64_t count,
                     std::string* error) {
  if (!file.Holds(table, count * kPeSectionSize)) {
    *error = BeyondTheEnd("the section table", table, count * kPeSectionSize,
                          file.size());
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char s[kPeSectionSize];
    if (!file.Read(table + i * kPeSectionSize, sizeof s, s)) {
      *error = "cannot read the file";
      return false;
    }
    const uint64_t size = Le(s + 16, 4);
    const uint64_t offset = Le(s + 20, 4);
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
bool CheckPeSymbols(ModuleBytes& file, uint64_t table, uint64_t count,
                    std::string* error) {
  constexpr uint64_t kSymbolSize = 18;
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

// h holds the signature "PE\0\0", the COFF header (section count at 6,
// symbol table offset and count at 12 and 16, optional header size at 20,
// characteristics at 22) and the start of the optional header.
bool CheckPe(ModuleBytes& file, const unsigned char* dos, std::string* error) {
  const uint64_t pe = Le(dos + 0x3C, 4);
  unsigned char h[24 + kPeOptionalMin];
  if (!file.Read(pe, sizeof h, h) || Le(h, 4) != 0x4550) {
    *error = "damaged or cut short: no PE header";
    return false;
  }
  const uint64_t sections = Le(h + 6, 2);
  const uint64_t optionalSize = Le(h + 20, 2);
  const unsigned char* optional = h + 24;
  const uint64_t magic = Le(optional, 2);
  if ((Le(h + 22, 2) & kPeDll) == 0) {
    *error = "not a DLL";
    return false;
  }
  if ((magic != 0x10B && magic != 0x20B) || optionalSize < kPeOptionalMin) {
    *error = "damaged: the PE optional header is unknown";
    return false;
  }
  const uint64_t headersSize = Le(optional + 60, 4);
  if (!file.Holds(0, headersSize)) {
    *error = BeyondTheEnd("the headers", 0, headersSize, file.size());
    return false;
  }
  const uint64_t symbols = Le(h + 12, 4);
  return CheckPeSections(file, pe + 24 + optionalSize, sections, error) &&
         (symbols == 0 || CheckPeSymbols(file, symbols, Le(h + 16, 4), error));
}

// Tells an ELF file from a PE file by its first bytes and checks it.
bool CheckModule(ModuleBytes& file, std::string* error) {
  unsigned char start[64];
  if (!file.Read(0, sizeof start, start)) {
    *error =
        "not a shared library (only " + std::to_string(file.size()) + " bytes)";
    return false;
  }
  if (start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' &&
      start[3] == 'F') {
    return CheckElf(file, start, error);
  }
  if (start[0] == 'M' && start[1] == 'Z') return CheckPe(file, start, error);
  *error = "not a shared library (neither ELF nor PE)";
  return false;
}

}  // namespace

bool CheckModuleFile(const std::string& path, std::string* error) {
  FileBytes file;
  return file.Open(path, error) && CheckModule(file, error);
}

bool CheckModuleBytes(std::span<const uint8_t> bytes, std::string* error) {
  MemoryBytes file(bytes);
  return CheckModule(file, error);
}

}  // namespace modbus_server
