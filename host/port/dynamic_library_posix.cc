#include <dlfcn.h>

#include "host/port/dynamic_library.h"

namespace modbus_server::port {
namespace {

// dlopen searches the library path for a name without a slash.
std::string FilePath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path,
                                                     std::string* error) {
  void* handle = dlopen(FilePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + path;
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const {
  return dlsym(handle_, name);
}

bool DynamicLibrary::HasOrdinals() { return false; }

void* DynamicLibrary::SymbolByOrdinal(uint16_t) const { return nullptr; }

}  // namespace modbus_server::port
