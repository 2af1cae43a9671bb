// Everything a loaded module says about itself, gathered through its
// description and settings-panel exports, and its two layouts.

#ifndef MODBUS_SERVER_HOST_MBHOST_DESCRIBE_H_
#define MODBUS_SERVER_HOST_MBHOST_DESCRIBE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"
#include "modbus_server/exports.h"

namespace modbus_server::mbhost {

struct ModuleDescription {
  uint32_t attributeResult = 0;
  KALVORA_AttributeRecord attribute{};
  uint32_t rowCount = 0;
  std::vector<KALVORA_DeviceTypeRecord>
      rows;  // at most the room mbhost offered
  uint8_t enableBits = 0;
  std::string updateTimeLabel;
  uint32_t updateTimeChoiceCount = 0;
  std::vector<std::string> updateTimeChoices;  // at most kMaxChoicesShown
  std::string responseDelayLabel;
  uint32_t responseDelayLow = 0;
  uint32_t responseDelayHigh = 0;
  uint8_t responseDelayKind = 0;
  std::string signature;
};

// The most rows and update-time choices that describe asks for; a module
// that declares more is shown with the count it declares.
inline constexpr uint32_t kMaxRowsShown = 64;
inline constexpr uint32_t kMaxChoicesShown = 1000;

// Calls every description export once (each choice once).
ModuleDescription Describe(const ModuleExports& exports);

std::string FormatDescriptionText(const std::string& modulePath,
                                  const ModuleDescription& d);
// One JSON object and '\n'.
std::string FormatDescriptionJson(const std::string& modulePath,
                                  const ModuleDescription& d);

}  // namespace modbus_server::mbhost

#endif  // MODBUS_SERVER_HOST_MBHOST_DESCRIBE_H_
