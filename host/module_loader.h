// Loads a built MODBUS_SERVER module and finds its 15 exports by name.

#ifndef MODBUS_SERVER_HOST_MODULE_LOADER_H_
#define MODBUS_SERVER_HOST_MODULE_LOADER_H_

#include <memory>
#include <string>

#include "driver/exports.h"
#include "host/port/dynamic_library.h"

namespace modbus_server {

struct ModuleExports {
  CloseDeviceFn CloseDevice;
  GetAttributeExFn GetAttributeEx;
  GetDeviceTableExFn GetDeviceTableEx;
  InitExFn InitEx;
  InputFilterFn InputFilter;
  OutputFilterFn OutputFilter;
  ParameterEnableFn ParameterEnable;
  StartDeviceFn StartDevice;
  TimeoutComboDataFn TimeoutComboData;
  TimeoutComboNoFn TimeoutComboNo;
  TimeoutDescriptionFn TimeoutDescription;
  TurnAroundDescriptionFn TurnAroundDescription;
  TurnAroundLineDataFn TurnAroundLineData;
  TurnAroundTypeFn TurnAroundType;
  ShaSignFn ShaSign;
};

// The export names in ordinal order: kExportNames[i] has ordinal i + 1.
inline constexpr const char* kExportNames[] = {
    "KALVORA_DRV_CloseDevice",
    "KALVORA_DRV_GetAttributeEx",
    "KALVORA_DRV_GetDeviceTableEx",
    "KALVORA_DRV_InitEx",
    "KALVORA_DRV_InputFilter",
    "KALVORA_DRV_OutputFilter",
    "KALVORA_DRV_PARAMETER_ENABLE",
    "KALVORA_DRV_StartDevice",
    "KALVORA_DRV_TIMEOUT_COMBO_DATA",
    "KALVORA_DRV_TIMEOUT_COMBO_NO",
    "KALVORA_DRV_TIMEOUT_DESCRIPTION",
    "KALVORA_DRV_TURN_AROUND_DESCRIPTION",
    "KALVORA_DRV_TURN_AROUND_LINE_DATA",
    "KALVORA_DRV_TURN_AROUND_TYPE",
    "___kalvora_sha_sign",
};
inline constexpr int kExportCount = 15;

class LoadedModule {
 public:
  // Loads the module at path and resolves every export. On failure returns
  // nullptr and sets *error, naming the first export that is missing.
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

#endif  // MODBUS_SERVER_HOST_MODULE_LOADER_H_
