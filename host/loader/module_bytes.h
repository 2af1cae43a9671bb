// Bounded reading of a module file's bytes, wherever they are held, and
// what the checks of the ELF and the PE format share: the decoding of a
// header field and the message of bytes that lie past the end.

#ifndef MODBUS_SERVER_HOST_LOADER_MODULE_BYTES_H_
#define MODBUS_SERVER_HOST_LOADER_MODULE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace modbus_server::module_file {

// The first bytes of a module file, which tell its format. A shorter file
// is no module.
constexpr size_t kStartSize = 64;
using FileStart = std::span<const unsigned char, kStartSize>;

// Random access to the bytes of a module file of known size.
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
  // Opens the file at path; false with *error unless it is a regular file
  // that can be read.
  bool Open(const std::string& path, std::string* error);

 private:
  bool ReadHeld(uint64_t offset, size_t length, unsigned char* out) override;

  std::ifstream file_;
};

// The bytes of a whole file held in memory, which must outlive this.
class MemoryBytes final : public ModuleBytes {
 public:
  explicit MemoryBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {
    size_ = bytes.size();
  }

 private:
  bool ReadHeld(uint64_t offset, size_t length, unsigned char* out) override;

  std::span<const uint8_t> bytes_;
};

// The unsigned field of width bytes (at most 8) at p.
uint64_t Field(const unsigned char* p, size_t width, bool bigEndian);

// "damaged or cut short": what, bytes [offset, offset + length), lies past
// the end of a file of size bytes.
std::string BeyondTheEnd(const std::string& what, uint64_t offset,
                         uint64_t length, uint64_t size);

}  // namespace modbus_server::module_file

#endif  // MODBUS_SERVER_HOST_LOADER_MODULE_BYTES_H_
