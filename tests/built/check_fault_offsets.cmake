cmake_minimum_required(VERSION 3.25)

# Turns the address of one of the module's C++ functions into its name and
# source line the two ways that the guide gives for a fault offset, and
# checks that both print the C++ name demangled: llvm-symbolizer on the
# DLL with its PDB beside it, piped through llvm-cxxfilt (llvm-symbolizer
# before LLVM 16 prints the PDB's names mangled), and the MinGW tools'
# addr2line on the DWARF debug file, piped through c++filt -n. The
# function is the first C++ function of the module among the PDB's public
# symbols; its address is the image base plus its section's address plus
# its offset there, and its name as C++ what llvm-cxxfilt makes of its
# mangled name.
#
# cmake -DBINARY=<DLL, with NAME.pdb and NAME.dll.debug beside it>
#       -DREADOBJ= -DPDBUTIL= -DSYMBOLIZER= -DLLVM_CXXFILT= -DADDR2LINE=
#       -DCXXFILT= -P check_fault_offsets.cmake

foreach(variable BINARY READOBJ PDBUTIL SYMBOLIZER LLVM_CXXFILT ADDR2LINE
    CXXFILT)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_fault_offsets: ${variable} is not set")
  endif()
endforeach()
get_filename_component(directory "${BINARY}" DIRECTORY)
get_filename_component(stem "${BINARY}" NAME_WLE)

function(fail)
  string(CONCAT text ${ARGN})
  message(FATAL_ERROR "${BINARY}: ${text}")
endfunction()

# run(OUTPUT_VARIABLE COMMAND...): the command's standard output; it must
# succeed. A "|" among the words pipes one command into the next.
function(run output_variable)
  list(JOIN ARGN ";" words)
  string(REPLACE ";|;" ";COMMAND;" words "${words}")
  execute_process(COMMAND ${words} OUTPUT_VARIABLE output
    ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${ARGN} failed: ${result}\n${errors}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

# The first public function symbol of the module's C++ code (mangled with
# the leading underscore of 32-bit Windows symbols), where it lies.
run(publics ${PDBUTIL} dump --publics "${directory}/${stem}.pdb")
if(NOT publics MATCHES
    "`_(_ZN13modbus_server[A-Za-z0-9_]+)`\n *flags = function, addr = ([0-9]+):([0-9]+)")
  fail("no C++ function of the module among the PDB's public symbols")
endif()
set(mangled "${CMAKE_MATCH_1}")
set(section "${CMAKE_MATCH_2}")
set(offset "${CMAKE_MATCH_3}")
run(cxx_name ${LLVM_CXXFILT} "${mangled}")
string(STRIP "${cxx_name}" cxx_name)
if(NOT cxx_name MATCHES "^modbus_server::.+\\(")
  fail("llvm-cxxfilt makes '${cxx_name}' of ${mangled}")
endif()

run(headers ${READOBJ} --file-headers --sections "${BINARY}")
if(NOT headers MATCHES "ImageBase: 0x([0-9A-F]+)")
  fail("no image base")
endif()
set(image_base "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "VirtualAddress: 0x[0-9A-F]+" section_addresses
  "${headers}")
math(EXPR section_index "${section} - 1")
list(GET section_addresses ${section_index} section_address)
string(REPLACE "VirtualAddress: " "" section_address "${section_address}")
math(EXPR address "0x${image_base} + ${section_address} + ${offset}"
  OUTPUT_FORMAT HEXADECIMAL)

# Each way prints the function on its first line, then FILE:LINE (and
# llvm-symbolizer :COLUMN); FILE is relative to the source tree.
function(expect_function way)
  run(printed ${ARGN})
  if(NOT printed MATCHES "^([^\n]*)\n[^\n:]*:([0-9]+)")
    fail("${way} prints no function and line for ${address}:\n${printed}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL cxx_name OR NOT CMAKE_MATCH_2 GREATER 0)
    fail("${way} prints for ${address}:\n${printed}\nexpected "
      "${cxx_name} and its line")
  endif()
  message(STATUS "${way}: ${address} is ${cxx_name}")
endfunction()

expect_function("llvm-symbolizer with the PDB, through llvm-cxxfilt"
  ${SYMBOLIZER} "--obj=${BINARY}" ${address} | ${LLVM_CXXFILT})
expect_function("addr2line on the DWARF debug file, through c++filt -n"
  ${ADDR2LINE} -f -e "${BINARY}.debug" ${address} | ${CXXFILT} -n)
