// Loads a built MODBUS_SERVER module and finds its exports by name.

#ifndef MODBUS_SERVER_HOST_LOADER_MODULE_LOADER_H_
#define MODBUS_SERVER_HOST_LOADER_MODULE_LOADER_H_

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "host/port/dynamic_library.h"
#include "modbus_server/exports.h"

namespace modbus_server {

// One pointer per export, named by the export's short name.
struct ModuleExports {
#define MODBUS_SERVER_EXPORT_SLOT(ordinal, name, shortName, result, \
                                  parameters)                       \
  name##_Fn shortName;
  KALVORA_EXPORT_LIST(MODBUS_SERVER_EXPORT_SLOT)
#undef MODBUS_SERVER_EXPORT_SLOT
};

struct ExportName {
  uint16_t ordinal;
  const char* name;
};

// Every export's ordinal and name, in ordinal order.
inline constexpr ExportName kExportNames[] = {
#define MODBUS_SERVER_EXPORT_NAME(ordinal, name, shortName, result, \
                                  parameters)                       \
  {ordinal, #name},
    KALVORA_EXPORT_LIST(MODBUS_SERVER_EXPORT_NAME)
#undef MODBUS_SERVER_EXPORT_NAME
};
inline constexpr int kExportCount = static_cast<int>(std::size(kExportNames));

class LoadedModule {
 public:
  // Checks the file at path (CheckModuleFile), loads it and resolves every
  // export. On failure returns nullptr and sets *error: what is wrong with
  // the file, the loader's reason, or the first export that is missing.
  static std::unique_ptr<LoadedModule> Load(const std::string& path,
                                            std::string* error);

  const ModuleExports& exports() const { return exports_; }
  const port::DynamicLibrary& library() const { return *library_; }

 private:
  LoadedModule(std::unique_ptr<port::DynamicLibrary> library,
               const ModuleExports& exports)
      : library_(std::move(library)), exports_(exports) {}

  std::unique_ptr<port::DynamicLibrary> library_;
  ModuleExports exports_;
};

}  // namespace modbus_server

#endif  // MODBUS_SERVER_HOST_LOADER_MODULE_LOADER_H_
