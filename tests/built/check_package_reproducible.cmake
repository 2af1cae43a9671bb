cmake_minimum_required(VERSION 3.25)

# Packs the build a second time, into WORK_DIR, and checks that the archive
# is byte for byte the first one.
#
# cmake -DCPACK= -DCONFIG=<CPackConfig.cmake> -DARCHIVE= -DWORK_DIR=
#       -P check_package_reproducible.cmake

foreach(variable CPACK CONFIG ARCHIVE WORK_DIR)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_package_reproducible: ${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${WORK_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack: status ${status}\n${out}${err}")
endif()
get_filename_component(name "${ARCHIVE}" NAME)
file(SHA256 "${ARCHIVE}" first)
file(SHA256 "${WORK_DIR}/${name}" second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "${name} differs between two packings: ${first} and "
    "${second}")
endif()
message(STATUS "${name}: the same in two packings (${first})")
