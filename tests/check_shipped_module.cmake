cmake_minimum_required(VERSION 3.25)

# Checks the shipping module file: no debug sections left in it, its debug
# file holds the debug information and is the one that its debug link names
# (name and CRC, as objdump's search verifies), and on Windows the strings
# of its version resource.
#
# cmake -DMODULE= -DOBJDUMP= -DOBJCOPY= -DFORMAT=<pe|elf> -DVERSION=
#       -DWORK_DIR= -P check_shipped_module.cmake

foreach(variable MODULE OBJDUMP OBJCOPY FORMAT VERSION WORK_DIR)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_shipped_module: ${variable} is not set")
  endif()
endforeach()
get_filename_component(directory "${MODULE}" DIRECTORY)
get_filename_component(name "${MODULE}" NAME)

function(objdump output_variable file)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} "${file}"
    WORKING_DIRECTORY "${directory}"
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${ARGN} ${file} failed:\n${output}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

objdump(sections "${name}" -h)
if(sections MATCHES "[ \t](\\.debug_[a-z_]+)")
  message(FATAL_ERROR "${MODULE} still holds ${CMAKE_MATCH_1}")
endif()
objdump(debug_sections "${name}.debug" -h)
if(NOT debug_sections MATCHES "[ \t]\\.debug_info[ \t]")
  message(FATAL_ERROR "${MODULE}.debug holds no .debug_info")
endif()
objdump(links "${name}" -Wk)
if(NOT links MATCHES "Found separate debug info file: ${name}\\.debug"
    OR links MATCHES "CRC does not match")
  message(FATAL_ERROR "the debug link of ${MODULE} does not lead to "
    "${name}.debug:\n${links}")
endif()

# The resource section, where each key of the version resource and its
# value stand as consecutive UTF-16 strings.
function(read_resource_strings)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  execute_process(COMMAND ${OBJCOPY} "--dump-section=.rsrc=${WORK_DIR}/rsrc"
    "${MODULE}" "${WORK_DIR}/copy" RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${MODULE}: no resource section: ${errors}")
  endif()
  file(STRINGS "${WORK_DIR}/rsrc" strings ENCODING UTF-16LE)
  file(REMOVE_RECURSE "${WORK_DIR}")
  set(resource_strings "${strings}" PARENT_SCOPE)
endfunction()

function(expect_version_string key expected)
  set(strings ${resource_strings})
  list(FIND strings "${key}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${MODULE}: no ${key} in the version resource")
  endif()
  math(EXPR index "${index} + 1")
  list(GET strings ${index} value)
  if(NOT value MATCHES "${expected}")
    message(FATAL_ERROR "${MODULE}: ${key} is '${value}', expected "
      "'${expected}'")
  endif()
  message(STATUS "${key}: ${value}")
endfunction()

if(FORMAT STREQUAL "pe")
  read_resource_strings()
  string(REPLACE "." "\\." version "${VERSION}")
  expect_version_string(FileVersion "^${version}$")
  expect_version_string(ProductVersion "^${version}$")
  expect_version_string(ProductName "^MODBUS_SERVER$")
  expect_version_string(OriginalFilename "^MODBUS_SERVER\\.dll$")
  expect_version_string(FileDescription "MODBUS SERVER")
endif()
message(STATUS "${MODULE}: stripped, debug link to ${name}.debug")
