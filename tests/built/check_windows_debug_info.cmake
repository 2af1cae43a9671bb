cmake_minimum_required(VERSION 3.25)

# Checks a shipped Windows binary and the PDB beside it as a Windows
# debugger finds them: the binary's debug directory holds a CodeView record
# that names the PDB by file name alone (no path of the build tree) with
# the PDB's GUID and age; the PDB names each public symbol of PUBLICS; and
# with FUNCTION, llvm-symbolizer, given only the binary and the PDB, maps
# the exported address of FUNCTION to FUNCTION and a line of SOURCE (a path
# relative to the source tree).
#
# cmake -DBINARY= -DREADOBJ= -DPDBUTIL= -DSYMBOLIZER= -DWORK_DIR=
#       -DPUBLICS=<name|name...> [-DFUNCTION= -DSOURCE=<path>]
#       -P check_windows_debug_info.cmake

foreach(variable BINARY READOBJ PDBUTIL SYMBOLIZER WORK_DIR PUBLICS)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_windows_debug_info: ${variable} is not set")
  endif()
endforeach()
get_filename_component(directory "${BINARY}" DIRECTORY)
get_filename_component(binary_name "${BINARY}" NAME)
get_filename_component(stem "${BINARY}" NAME_WLE)
set(pdb_name "${stem}.pdb")
set(pdb "${directory}/${pdb_name}")

function(run output_variable)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output
    ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${errors}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

function(fail)
  string(CONCAT text ${ARGN})
  message(FATAL_ERROR "${BINARY}: ${text}")
endfunction()

# The CodeView record: file name, GUID as 16 bytes, age.
run(debug_directory ${READOBJ} --coff-debug-directory "${BINARY}")
if(NOT debug_directory MATCHES "PDBFileName: ([^\n]*)")
  fail("no CodeView record in the debug directory:\n${debug_directory}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL pdb_name)
  fail("the debug directory names '${CMAKE_MATCH_1}', not ${pdb_name}")
endif()
if(NOT debug_directory MATCHES "PDBGUID: \\(([0-9A-F ]+)\\)")
  fail("no PDB GUID in the debug directory")
endif()
string(REPLACE " " ";" bytes "${CMAKE_MATCH_1}")
string(REGEX MATCH "PDBAge: ([0-9]+)" _ "${debug_directory}")
set(binary_age "${CMAKE_MATCH_1}")

# The same GUID as llvm-pdbutil prints it: the first three fields are
# little-endian numbers.
set(guid "")
foreach(index 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10 11 12 13 14 15)
  if(index STREQUAL "-")
    string(APPEND guid "-")
  else()
    list(GET bytes ${index} byte)
    string(APPEND guid "${byte}")
  endif()
endforeach()
if(NOT EXISTS "${pdb}")
  fail("no ${pdb_name} beside it")
endif()
run(summary ${PDBUTIL} dump --summary "${pdb}")
if(NOT summary MATCHES "GUID: {${guid}}" OR
   NOT summary MATCHES "Age: ${binary_age}\n")
  fail("${pdb_name} is not the PDB it names (GUID {${guid}}, age "
    "${binary_age}):\n${summary}")
endif()

# Public symbols: cdecl names carry a leading underscore.
run(publics ${PDBUTIL} dump --publics "${pdb}")
string(REPLACE "|" ";" expected_publics "${PUBLICS}")
foreach(name IN LISTS expected_publics)
  string(FIND "${publics}" "`_${name}`" at)
  if(at EQUAL -1)
    fail("${pdb_name} has no public symbol ${name}")
  endif()
endforeach()
list(LENGTH expected_publics count)
message(STATUS "${BINARY}: ${pdb_name} (GUID {${guid}}) names the ${count} "
  "public symbols asked for")

if(NOT DEFINED FUNCTION)
  return()
endif()
# The function's address: the image base plus its export's RVA. The
# binary and its PDB alone in a directory, so that nothing else (such as
# a DWARF debug file) answers.
run(exports ${READOBJ} --file-headers --coff-exports "${BINARY}")
if(NOT exports MATCHES "ImageBase: 0x([0-9A-F]+)")
  fail("no image base")
endif()
set(image_base "${CMAKE_MATCH_1}")
if(NOT exports MATCHES "Name: ${FUNCTION}\n *RVA: 0x([0-9A-F]+)")
  fail("no export ${FUNCTION}")
endif()
math(EXPR address "0x${image_base} + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${BINARY}" "${pdb}" DESTINATION "${WORK_DIR}")
run(symbolized ${SYMBOLIZER} "--obj=${WORK_DIR}/${binary_name}" ${address})
file(REMOVE_RECURSE "${WORK_DIR}")
# "FUNCTION\nFILE:LINE:COLUMN"; the PDB spells FILE with backslashes.
string(REPLACE "\\" "/" symbolized "${symbolized}")
string(REGEX MATCH "^([^\n]*)\n([^\n]*):([0-9]+):" _ "${symbolized}")
set(function "${CMAKE_MATCH_1}")
set(source "${CMAKE_MATCH_2}")
set(line "${CMAKE_MATCH_3}")
if(NOT function STREQUAL FUNCTION OR NOT source MATCHES "(^|/)${SOURCE}$"
   OR NOT line GREATER 0)
  fail("llvm-symbolizer maps ${address} (${FUNCTION}) to:\n${symbolized}")
endif()
message(STATUS "${address}: ${FUNCTION} at ${source}:${line}")
