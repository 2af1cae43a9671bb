/*
 * Checks the area key computed from one fixed pair of arguments.
 */
#include <gtest/gtest.h>
#include "request/host_records.h"
TEST(Smoke, Builds) { EXPECT_EQ(modbus_server::AreaKeyFromFunctionCode(5, 1), 0x10001u); }
