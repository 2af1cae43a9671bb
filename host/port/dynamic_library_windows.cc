#include <windows.h>

#include "host/port/dynamic_library.h"
#include "host/port/port.h"

namespace modbus_server::port {
namespace {

HMODULE AsModule(void* handle) { return static_cast<HMODULE>(handle); }

void* AsPointer(FARPROC proc) { return reinterpret_cast<void*>(proc); }

// LoadLibrary searches the DLL search order (the program's directory
// first) for a name without a directory, and wants backslashes.
std::string FilePath(const std::string& path) {
  const std::string native = NativePath(path);
  return native.find_first_of("\\:") == std::string::npos ? ".\\" + native
                                                          : native;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path,
                                                     std::string* error) {
  HMODULE module = LoadLibraryA(FilePath(path).c_str());
  if (module == nullptr) {
    *error = "cannot load " + path + " (error " +
             std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary() { FreeLibrary(AsModule(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return AsPointer(GetProcAddress(AsModule(handle_), name));
}

bool DynamicLibrary::HasOrdinals() { return true; }

void* DynamicLibrary::SymbolByOrdinal(uint16_t ordinal) const {
  return AsPointer(
      GetProcAddress(AsModule(handle_), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace modbus_server::port
