/*
 * Tells a module file's format from its first bytes and hands it to the check for that format.
 * Both entry points wrap their source in a ModuleBytes and share CheckModule, so a file on disk
 * and its bytes in memory are judged by the same code.
 */
#include "host/loader/module_file_check.h"

#include <array>

#include "host/loader/elf_file_check.h"
#include "host/loader/module_bytes.h"
#include "host/loader/pe_file_check.h"

namespace modbus_server {
namespace {

using module_file::ModuleBytes;

// Tells an ELF file from a PE file by its first bytes and checks it.
bool CheckModule(ModuleBytes& file, std::string* error) {
  std::array<unsigned char, module_file::kStartSize> start;
  // Fails for a file of fewer than kStartSize bytes, so the format tests below get a full start
  // and need no length check.
  if (!file.Read(0, start.size(), start.data())) {
    *error =
        "not a shared library (only " + std::to_string(file.size()) + " bytes)";
    return false;
  }
  if (module_file::IsElf(start)) {
    return module_file::CheckElfFile(file, start, error);
  }
  if (module_file::IsPe(start)) {
    return module_file::CheckPeFile(file, start, error);
  }
  *error = "not a shared library (neither ELF nor PE)";
  return false;
}

}  // namespace

bool CheckModuleFile(const std::string& path, std::string* error) {
  module_file::FileBytes file;
  return file.Open(path, error) && CheckModule(file, error);
}

bool CheckModuleBytes(std::span<const uint8_t> bytes, std::string* error) {
  module_file::MemoryBytes file(bytes);
  return CheckModule(file, error);
}

}  // namespace modbus_server
