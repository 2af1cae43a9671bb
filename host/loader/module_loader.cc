#include "host/loader/module_loader.h"

#include "host/loader/module_file_check.h"

namespace modbus_server {
namespace {

// Resolves one export into *slot; false, with *missing set, when absent.
template <typename Fn>
bool Resolve(const port::DynamicLibrary& library, const char* name, Fn* slot,
             std::string* missing) {
  void* address = library.Symbol(name);
  if (address == nullptr) {
    *missing = name;
    return false;
  }
  *slot = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& path,
                                                 std::string* error) {
  if (!CheckModuleFile(path, error)) return nullptr;
  std::unique_ptr<port::DynamicLibrary> library =
      port::DynamicLibrary::Open(path, error);
  if (library == nullptr) return nullptr;
  ModuleExports e{};
  std::string missing;
  // Each slot is resolved by the name that the list pairs with it.
#define MODBUS_SERVER_RESOLVE(ordinal, name, shortName, result, parameters) \
  Resolve(*library, #name, &e.shortName, &missing)&&
  const bool complete = KALVORA_EXPORT_LIST(MODBUS_SERVER_RESOLVE) true;
#undef MODBUS_SERVER_RESOLVE
  if (!complete) {
    *error = path + ": the module does not export " + missing;
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(std::move(library), e));
}

}  // namespace modbus_server
