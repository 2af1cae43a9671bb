// The texts of the host's settings panel: the update-time field's label and
// choices, the response-delay field's label. Independent of the locale.

#ifndef MODBUS_SERVER_DRIVER_PARAMETER_PANEL_H_
#define MODBUS_SERVER_DRIVER_PARAMETER_PANEL_H_

#include <cstddef>
#include <cstdint>

#include "modbus_server/exports.h"

namespace modbus_server {

inline constexpr char kUpdateTimeLabel[] = "Update time (sec) :";
inline constexpr char kResponseDelayLabel[] = "Send response delay (ms) :";
inline constexpr uint32_t kUpdateTimeChoices = 39;
inline constexpr uint32_t kResponseDelayMin = 0;
inline constexpr uint32_t kResponseDelayMax = 65535;
inline constexpr uint8_t kResponseDelayFieldKind = 1;

// Each label, with its NUL, fills exactly the room the host makes for it.
static_assert(sizeof kUpdateTimeLabel == KALVORA_TimeoutDescriptionBytes);
static_assert(sizeof kResponseDelayLabel == KALVORA_TurnAroundDescriptionBytes);

// Room for the text of any index, exponent forms included, and its NUL:
// the room the host makes, so a text that fits here fits there.
inline constexpr size_t kChoiceTextBytes = KALVORA_TimeoutComboTextBytes;

// Writes the NUL-terminated text of update-time choice `index` into text:
// tenths from "0" to "1.0", halves to "4.5", then whole seconds from "5"
// on, with no upper bound on the index. Returns the text's length.
size_t UpdateTimeChoiceText(uint32_t index, char (&text)[kChoiceTextBytes]);

}  // namespace modbus_server

#endif  // MODBUS_SERVER_DRIVER_PARAMETER_PANEL_H_
