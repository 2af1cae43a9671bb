/*
 * Supplies the bytes behind ModuleBytes::Read, from an open file or from a span in memory, and the
 * field decoding and error text that the format checks share. Read tests the range against size_
 * before it calls either ReadHeld, so neither tests it again. A FileBytes holds nothing until Open
 * has set size_ and opened the stream.
 */
#include "host/loader/module_bytes.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace modbus_server::module_file {

bool FileBytes::Open(const std::string& path, std::string* error) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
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

bool FileBytes::ReadHeld(uint64_t offset, size_t length, unsigned char* out) {
  // An earlier short read leaves the stream's fail bits set, and the seek and read would then fail
  // too.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(reinterpret_cast<char*>(out),
             static_cast<std::streamsize>(length));
  return static_cast<size_t>(file_.gcount()) == length;
}

bool MemoryBytes::ReadHeld(uint64_t offset, size_t length, unsigned char* out) {
  // An empty span may have a null data pointer, which memcpy must not be given even for no bytes.
  if (length != 0) std::memcpy(out, bytes_.data() + offset, length);
  return true;
}

// Takes the most significant byte first: the little-endian bytes 45 50 give 0x50, then 0x5045.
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

}  // namespace modbus_server::module_file
