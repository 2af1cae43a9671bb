# The module's export table, made from the one export list in
# include/modbus_server/exports.h (KALVORA_EXPORT_LIST): the module-definition file that
# names the DLL's exports and ordinals, and the version script that keeps
# every other symbol of the native library hidden. Written at configure
# time; editing the header configures again.
#
# Sets MODBUS_SERVER_DEF_FILE and MODBUS_SERVER_VERSION_SCRIPT to the
# written files, and MODBUS_SERVER_EXPORT_TABLE to the list as read here
# ("1:NAME,2:NAME,..."), which driver/exports.cc checks against the list as
# the compiler reads it.

set(_export_header ${PROJECT_SOURCE_DIR}/include/modbus_server/exports.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_export_header})

file(READ ${_export_header} _export_text)
string(REGEX MATCHALL "\n *X\\( *[0-9]+ *, *[A-Za-z_][A-Za-z_0-9]* *,"
  _export_lines "${_export_text}")
set(MODBUS_SERVER_EXPORT_TABLE "")
set(_def_lines "")
set(_map_lines "")
foreach(_line IN LISTS _export_lines)
  string(REGEX MATCH "X\\( *([0-9]+) *, *([A-Za-z_][A-Za-z_0-9]*) *," _
    "${_line}")
  string(APPEND MODBUS_SERVER_EXPORT_TABLE
    "${CMAKE_MATCH_1}:${CMAKE_MATCH_2},")
  string(APPEND _def_lines "  ${CMAKE_MATCH_2} @${CMAKE_MATCH_1}\n")
  string(APPEND _map_lines "    ${CMAKE_MATCH_2};\n")
endforeach()
if(_def_lines STREQUAL "")
  message(FATAL_ERROR "no X(ordinal, name, ...) line in ${_export_header}")
endif()

set(MODBUS_SERVER_DEF_FILE ${PROJECT_BINARY_DIR}/driver/MODBUS_SERVER.def)
set(MODBUS_SERVER_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/driver/exports.map)
file(CONFIGURE OUTPUT ${MODBUS_SERVER_DEF_FILE} @ONLY CONTENT
  "LIBRARY MODBUS_SERVER.dll\nEXPORTS\n${_def_lines}")
file(CONFIGURE OUTPUT ${MODBUS_SERVER_VERSION_SCRIPT} @ONLY CONTENT
  "{\n  global:\n${_map_lines}  local:\n    *;\n};\n")
