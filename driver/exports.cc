// Thin shims from the C exports onto the one module-wide DriverModule.
// None lets an exception out.

#include "modbus_server/exports.h"

#include <cstring>
#include <string_view>

#include "driver/parameter_panel.h"
#include "request/device_table.h"
#include "request/dispatcher.h"

namespace {

using modbus_server::DriverModule;

// The build writes the module-definition file and the version script from
// the export list as cmake/export_table.cmake reads it; the compiler must
// read the same list.
#define MODBUS_SERVER_LISTED(ordinal, name, shortName, result, parameters) \
#ordinal ":" #name ","
// Stringizing turns each list entry into its ordinal, a colon, its name and a comma, and the
// compiler joins these adjacent literals into one text. A renamed, reordered or added export on
// one side only stops the build here, as would a missing final comma in the build's text.
static_assert(std::string_view(KALVORA_EXPORT_LIST(MODBUS_SERVER_LISTED)) ==
                  MODBUS_SERVER_EXPORT_TABLE,
              "the export table of the build differs from KALVORA_EXPORT_LIST");
#undef MODBUS_SERVER_LISTED

// Ordinals run from 1 in list order, with no gap.
constexpr bool OrdinalsRunFromOne() {
  int expected = 1;
// Each entry expands to one test, and expected goes up after every comparison. With ordinals 1, 2,
// 4 the third test compares 4 with 3 and fails; a duplicate or a swapped pair fails the same way.
#define MODBUS_SERVER_ORDINAL(ordinal, name, shortName, result, parameters) \
  if (ordinal != expected++) return false;
  KALVORA_EXPORT_LIST(MODBUS_SERVER_ORDINAL)
#undef MODBUS_SERVER_ORDINAL
  return true;
}
static_assert(OrdinalsRunFromOne());

// Constructed empty when the module loads, destroyed when it unloads.
DriverModule g_module;

constexpr char kSignature[] = "SHA:fd112ba06226f8494a80a16a45c0dcf8b52ac085";
// 4 characters of prefix, 40 digits and the NUL.
static_assert(sizeof kSignature == 45);

constexpr char kDeviceName[] = "MODBUS SERVER";
static_assert(sizeof kDeviceName <= sizeof KALVORA_AttributeRecord::deviceName);
constexpr uint32_t kAttribute50 = 0x360096;
constexpr uint8_t kParameterEnable = 3;

void CopyText(const char* text, size_t bytesWithNul, char* destination) {
  std::memcpy(destination, text, bytesWithNul);
}

}  // namespace

extern "C" {

void KALVORA_CALL KALVORA_DRV_CloseDevice(void) {}

uint32_t KALVORA_CALL
KALVORA_DRV_GetAttributeEx(KALVORA_AttributeRecord* record) {
  // Copies 14 bytes, the NUL included; the rest of deviceName, like any field not set below, keeps
  // what the caller had there.
  std::memcpy(record->deviceName, kDeviceName, sizeof kDeviceName);
  record->attribute50 = kAttribute50;
  record->attribute54 = 0;
  record->attribute56 = 0;
  record->attribute60 = 0;
  record->attribute68 = 0;
  record->attribute80 = 1;
  return 1;
}

void KALVORA_CALL KALVORA_DRV_GetDeviceTableEx(KALVORA_DeviceTypeRecord* rows,
                                               uint32_t* rowCount) {
  *rowCount = modbus_server::kDeviceTableRows;
  // The incoming *rowCount is not read and cannot limit the copy, so rows must already have room
  // for the whole table.
  std::memcpy(rows, modbus_server::DeviceTable,
              sizeof modbus_server::DeviceTable);
}

void KALVORA_CALL KALVORA_DRV_InitEx(uint32_t, const uint16_t* parameterWord) {
  g_module.InitEx(*parameterWord);
}

KALVORA_ReplyRecord KALVORA_CALL KALVORA_DRV_InputFilter(void) {
  return DriverModule::InputFilter();
}

KALVORA_ReplyRecord KALVORA_CALL
KALVORA_DRV_OutputFilter(KALVORA_RequestRecord* request) {
  // Works on the g_module that InitEx and StartDevice set up. No lock is taken here, so the host
  // must keep these calls from overlapping.
  return g_module.OutputFilter(*request);
}

uint8_t KALVORA_CALL KALVORA_DRV_PARAMETER_ENABLE(void) {
  return kParameterEnable;
}

void KALVORA_CALL KALVORA_DRV_StartDevice(void) { g_module.StartDevice(); }

void KALVORA_CALL KALVORA_DRV_TIMEOUT_COMBO_DATA(uint32_t index, char* text) {
  // UpdateTimeChoiceText takes an array of exactly this size, which the host's bare pointer cannot
  // supply. Only the text and its NUL go on to the host: index 11 gives "1.5", so 4 bytes are
  // copied.
  char choice[modbus_server::kChoiceTextBytes];
  const size_t length = modbus_server::UpdateTimeChoiceText(index, choice);
  CopyText(choice, length + 1, text);
}

uint32_t KALVORA_CALL KALVORA_DRV_TIMEOUT_COMBO_NO(void) {
  return modbus_server::kUpdateTimeChoices;
}

void KALVORA_CALL KALVORA_DRV_TIMEOUT_DESCRIPTION(char* text) {
  // sizeof counts the NUL only because the label is an array; for a pointer it would give the
  // pointer's size.
  CopyText(modbus_server::kUpdateTimeLabel,
           sizeof modbus_server::kUpdateTimeLabel, text);
}

void KALVORA_CALL KALVORA_DRV_TURN_AROUND_DESCRIPTION(char* text) {
  CopyText(modbus_server::kResponseDelayLabel,
           sizeof modbus_server::kResponseDelayLabel, text);
}

void KALVORA_CALL KALVORA_DRV_TURN_AROUND_LINE_DATA(uint32_t* low,
                                                    uint32_t* high) {
  *low = modbus_server::kResponseDelayMin;
  *high = modbus_server::kResponseDelayMax;
}

uint8_t KALVORA_CALL KALVORA_DRV_TURN_AROUND_TYPE(void) {
  return modbus_server::kResponseDelayFieldKind;
}

const char* KALVORA_CALL ___kalvora_sha_sign(void) { return kSignature; }

}  // extern "C"
