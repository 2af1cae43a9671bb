/* The public header under the path of 1.0.0's C header, for hosts that
 * include "driver/exports.h"; new hosts include "modbus_server/exports.h". */

#include "../modbus_server/exports.h"
