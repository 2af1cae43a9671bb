cmake_minimum_required(VERSION 3.25)

# Packs the build a second time, into WORK_DIR, and checks that the archive
# is byte for byte the first one. When SIGNED_FILES were signed with a
# timestamp (MODBUS_SERVER_SIGN_TSA), which the authority makes anew every
# time, the two archives are compared file by file instead: the signed
# programs without their signatures, SHA256SUMS but for their lines, every
# other file byte for byte.
#
# cmake -DCPACK= -DCONFIG=<CPackConfig.cmake> -DARCHIVE= -DWORK_DIR=
#       [-DSIGNED_FILES= -DOSSLSIGNCODE=] -P check_package_reproducible.cmake
# SIGNED_FILES come "|"-separated, relative to the archive's directory.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/authenticode.cmake)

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
set(again "${WORK_DIR}/${name}")

function(differ)
  string(CONCAT text ${ARGN})
  message(FATAL_ERROR "${name} differs between two packings: ${text}")
endfunction()

# Unpacks archive into directory; sets output_variable to its files.
function(unpack archive directory output_variable)
  file(MAKE_DIRECTORY "${directory}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${archive}"
    WORKING_DIRECTORY "${directory}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${archive}")
  endif()
  file(GLOB_RECURSE files RELATIVE "${directory}" "${directory}/*")
  list(SORT files)
  set(${output_variable} "${files}" PARENT_SCOPE)
endfunction()

# Sets output_variable to the SHA-256 of file without its signature.
function(unsigned_hash file output_variable)
  execute_process(COMMAND "${OSSLSIGNCODE}" remove-signature
      -in "${file}" -out "${file}.unsigned"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot remove the signature of ${file}: ${err}")
  endif()
  file(SHA256 "${file}.unsigned" hash)
  set(${output_variable} "${hash}" PARENT_SCOPE)
endfunction()

# Sets output_variable to the lines of a SHA256SUMS but those of the
# signed programs.
function(sums_of_unsigned_files file output_variable)
  file(STRINGS "${file}" lines)
  set(kept "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-f]+  (.+)$"
        OR NOT CMAKE_MATCH_1 IN_LIST signed_files)
      list(APPEND kept "${line}")
    endif()
  endforeach()
  set(${output_variable} "${kept}" PARENT_SCOPE)
endfunction()

# Compares the two archives file by file, as above.
function(compare_timestamped)
  unpack("${ARCHIVE}" "${WORK_DIR}/first" first_files)
  unpack("${again}" "${WORK_DIR}/second" second_files)
  if(NOT first_files STREQUAL second_files)
    differ("other files: ${first_files} and ${second_files}")
  endif()
  foreach(file IN LISTS first_files)
    # The path inside the archive's one directory.
    string(REGEX REPLACE "^[^/]+/" "" inner "${file}")
    if(inner IN_LIST signed_files)
      unsigned_hash("${WORK_DIR}/first/${file}" first)
      unsigned_hash("${WORK_DIR}/second/${file}" second)
    elseif(inner STREQUAL "SHA256SUMS")
      sums_of_unsigned_files("${WORK_DIR}/first/${file}" first)
      sums_of_unsigned_files("${WORK_DIR}/second/${file}" second)
    else()
      file(SHA256 "${WORK_DIR}/first/${file}" first)
      file(SHA256 "${WORK_DIR}/second/${file}" second)
    endif()
    if(NOT first STREQUAL second)
      differ("${file}")
    endif()
  endforeach()
  message(STATUS "${name}: the same in two packings, but for the "
    "timestamps of ${signed_files}")
endfunction()

string(REPLACE "|" ";" signed_files "${SIGNED_FILES}")
authenticode_signing_requested(signed)
if(signed_files AND signed AND NOT "$ENV{MODBUS_SERVER_SIGN_TSA}" STREQUAL "")
  compare_timestamped()
  return()
endif()
file(SHA256 "${ARCHIVE}" first)
file(SHA256 "${again}" second)
if(NOT first STREQUAL second)
  differ("${first} and ${second}")
endif()
message(STATUS "${name}: the same in two packings (${first})")
