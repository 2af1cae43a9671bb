/* The public header under the path of release 1.0, for hosts that include
 * "driver/exports.h"; new hosts include "modbus_server/exports.h". */

#include "../modbus_server/exports.h"
