#include "host/module_loader.h"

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
  std::unique_ptr<port::DynamicLibrary> library =
      port::DynamicLibrary::Open(path, error);
  if (library == nullptr) return nullptr;
  const char* const* name = kExportNames;
  ModuleExports e{};
  std::string missing;
  const bool complete =
      Resolve(*library, *name++, &e.CloseDevice, &missing) &&
      Resolve(*library, *name++, &e.GetAttributeEx, &missing) &&
      Resolve(*library, *name++, &e.GetDeviceTableEx, &missing) &&
      Resolve(*library, *name++, &e.InitEx, &missing) &&
      Resolve(*library, *name++, &e.InputFilter, &missing) &&
      Resolve(*library, *name++, &e.OutputFilter, &missing) &&
      Resolve(*library, *name++, &e.ParameterEnable, &missing) &&
      Resolve(*library, *name++, &e.StartDevice, &missing) &&
      Resolve(*library, *name++, &e.TimeoutComboData, &missing) &&
      Resolve(*library, *name++, &e.TimeoutComboNo, &missing) &&
      Resolve(*library, *name++, &e.TimeoutDescription, &missing) &&
      Resolve(*library, *name++, &e.TurnAroundDescription, &missing) &&
      Resolve(*library, *name++, &e.TurnAroundLineData, &missing) &&
      Resolve(*library, *name++, &e.TurnAroundType, &missing) &&
      Resolve(*library, *name++, &e.ShaSign, &missing);
  if (!complete) {
    *error = path + ": the module does not export " + missing;
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(std::move(library), e));
}

}  // namespace modbus_server
