// The one place that touches the platform loader: dlopen on POSIX,
// LoadLibrary on Windows.

#ifndef MODBUS_SERVER_HOST_PORT_DYNAMIC_LIBRARY_H_
#define MODBUS_SERVER_HOST_PORT_DYNAMIC_LIBRARY_H_

#include <cstdint>
#include <memory>
#include <string>

namespace modbus_server::port {

class DynamicLibrary {
 public:
  // Loads the library file at path; nullptr with *error set on failure. A
  // bare file name is a file in the current directory, not a name for the
  // platform's library search.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path,
                                              std::string* error);
  ~DynamicLibrary();  // unloads the library
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported name, or nullptr.
  void* Symbol(const char* name) const;
  // Whether the platform numbers exports with ordinals.
  static bool HasOrdinals();
  // The address of an export by ordinal; nullptr where the platform has no
  // ordinals.
  void* SymbolByOrdinal(uint16_t ordinal) const;
  // The version that the library states, e.g. "1.1.0+3.g642a63b": on
  // Windows the product version text of its version resource, or without
  // one its file version ("1.2.0"); elsewhere the text of its MODBUS_SERVER
  // version note (modbus_server/version_note.h). "" when it states none.
  std::string Version() const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace modbus_server::port

#endif  // MODBUS_SERVER_HOST_PORT_DYNAMIC_LIBRARY_H_
