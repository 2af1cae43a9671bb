cmake_minimum_required(VERSION 3.25)

# Checks that every folder includes only the layers below it, so that the
# include graph has no arrow running back up:
#   include/           the public headers, which include nothing of the project
#   util/              contracts
#   store/             over util/
#   request/           over store/ and the public header
#   driver/            over request/
#   host/port/ ... host/mbhost/, each over the host libraries before it
#                (host/serial/ and host/console/ over host/tcp/)
#
# cmake -DSOURCE_DIR= -P check_layers.cmake

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

set(allowed_util "util/")
set(allowed_store "util/;store/")
set(allowed_request "util/;store/;request/;modbus_server/")
set(allowed_driver "util/;store/;request/;driver/;modbus_server/")
set(host_base "util/;modbus_server/")
set(allowed_host_port "${host_base};host/port/")
set(allowed_host_loader "${host_base};host/port/;host/loader/")
set(allowed_host_records "${host_base};host/records/")
set(allowed_host_tcp
  "${host_base};host/port/;host/loader/;host/records/;host/tcp/")
set(allowed_host_serial "${allowed_host_tcp};host/serial/")
set(allowed_host_console "${allowed_host_tcp};host/console/")
set(allowed_host_scenario
  "${host_base};host/port/;host/loader/;host/records/;host/scenario/")
set(allowed_host_mbhost "${host_base};host/")

set(violations "")
foreach(layer util store request driver host/port host/loader host/records
    host/tcp host/serial host/console host/scenario host/mbhost include)
  string(REPLACE "/" "_" name "${layer}")
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cc")
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" includes
      REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" target "${line}")
      set(ok FALSE)
      if(layer STREQUAL "include")
        # The header under the 1.0 path only forwards to the public one.
        if(file STREQUAL "include/driver/exports.h" AND
           target STREQUAL "../modbus_server/exports.h")
          set(ok TRUE)
        endif()
      else()
        foreach(prefix IN LISTS allowed_${name})
          string(FIND "${target}" "${prefix}" at)
          if(at EQUAL 0)
            set(ok TRUE)
          endif()
        endforeach()
      endif()
      if(NOT ok)
        list(APPEND violations "${file} includes ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" "\n  " text "${violations}")
  message(FATAL_ERROR "includes that climb a layer:\n  ${text}")
endif()
message(STATUS "every include stays within its layer or below")
