cmake_minimum_required(VERSION 3.25)

# Checks the shipping module file: no debug sections left in it, its debug
# file holds the debug information and is the one that its debug link names
# (name and CRC, as objdump's search verifies).
#
# cmake -DMODULE= -DOBJDUMP= -P check_shipped_module.cmake

foreach(variable MODULE OBJDUMP)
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

message(STATUS "${MODULE}: stripped, debug link to ${name}.debug")
