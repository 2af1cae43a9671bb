cmake_minimum_required(VERSION 3.25)

# Unpacks a package archive into an empty directory and checks what is in
# it: exactly the expected files under one directory named like the
# archive, SHA256SUMS that match them, the module byte-identical to the
# built one (but for its signature), and the packaged mbhost (under EMULATOR, if set) loading the
# packaged module: `--version`, `describe` and one example scenario.
#
# cmake -DARCHIVE= -DWORK_DIR= -DPACKAGE_NAME= -DEXPECTED_FILES= -DMODULE=
#       -DBUILT_MODULE= -DMBHOST= -DVERSION= -DEMULATOR= [-DOBJDUMP=]
#       [-DOSSLSIGNCODE= -DSIGNING_TIME=] -P check_package.cmake
# With OSSLSIGNCODE and MODBUS_SERVER_SIGN_KEY and _CERT in the
# environment, the packaged module and mbhost must carry Authenticode
# signatures that verify (against MODBUS_SERVER_SIGN_CA, else the
# certificate), and the packaged module must be the built one signed the
# same way.
# With OBJDUMP, also that the packaged module and mbhost need only system
# libraries.
# Lists come "|"-separated.

foreach(variable ARCHIVE WORK_DIR PACKAGE_NAME EXPECTED_FILES MODULE
    BUILT_MODULE MBHOST VERSION)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_package: ${variable} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" expected_files "${EXPECTED_FILES}")
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(fail)
  string(CONCAT text ${ARGN})
  message(FATAL_ERROR "${ARCHIVE}: ${text}")
endfunction()

if(NOT EXISTS "${ARCHIVE}")
  fail("no such archive; build it with cpack (tools/package)")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ARCHIVE}"
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("cannot unpack")
endif()

file(GLOB top RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
if(NOT top STREQUAL PACKAGE_NAME)
  fail("expected one directory ${PACKAGE_NAME}, found: ${top}")
endif()
set(root "${WORK_DIR}/${PACKAGE_NAME}")

file(GLOB_RECURSE found RELATIVE "${root}" "${root}/*")
list(SORT found)
list(SORT expected_files)
if(NOT found STREQUAL expected_files)
  string(REPLACE ";" "\n  " found_lines "${found}")
  string(REPLACE ";" "\n  " expected_lines "${expected_files}")
  fail("wrong files.\nExpected:\n  ${expected_lines}\nFound:\n  ${found_lines}")
endif()

# SHA256SUMS: one "hash  file" line for every other file, each correct.
file(STRINGS "${root}/SHA256SUMS" lines)
set(summed "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    fail("bad SHA256SUMS line '${line}'")
  endif()
  set(file "${CMAKE_MATCH_2}")
  set(listed_hash "${CMAKE_MATCH_1}")
  file(SHA256 "${root}/${file}" hash)
  if(NOT hash STREQUAL listed_hash)
    fail("SHA256SUMS does not match ${file}")
  endif()
  list(APPEND summed "${file}")
endforeach()
set(unsummed ${found})
list(REMOVE_ITEM unsummed SHA256SUMS ${summed})
if(unsummed)
  fail("SHA256SUMS misses ${unsummed}")
endif()

# Signed when a key was given (Windows): the signatures verify, and
# without them the files are the built ones.
set(packaged_module "${root}/${MODULE}")
if(DEFINED OSSLSIGNCODE AND NOT OSSLSIGNCODE STREQUAL ""
   AND DEFINED ENV{MODBUS_SERVER_SIGN_CERT}
   AND DEFINED ENV{MODBUS_SERVER_SIGN_KEY})
  set(ca "$ENV{MODBUS_SERVER_SIGN_CERT}")
  if(DEFINED ENV{MODBUS_SERVER_SIGN_CA})
    set(ca "$ENV{MODBUS_SERVER_SIGN_CA}")
  endif()
  foreach(program "${MODULE}" "${MBHOST}")
    execute_process(COMMAND "${OSSLSIGNCODE}" verify -CAfile "${ca}"
        -in "${root}/${program}"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out MATCHES "Signature verification: ok")
      fail("the signature of ${program} does not verify:\n${out}${err}")
    endif()
    message(STATUS "${program}: Authenticode signature verified")
  endforeach()
  # The built module, signed as the package's was (RSA signatures, with
  # the same key, time and digest, are the same bytes).
  set(built_module "${WORK_DIR}/signed-${MODULE}")
  execute_process(COMMAND "${OSSLSIGNCODE}" sign
      -certs "$ENV{MODBUS_SERVER_SIGN_CERT}" -key "$ENV{MODBUS_SERVER_SIGN_KEY}"
      -h sha256 -n MODBUS_SERVER -time ${SIGNING_TIME}
      -in "${BUILT_MODULE}" -out "${built_module}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    fail("cannot sign the built ${MODULE} for the comparison")
  endif()
else()
  set(built_module "${BUILT_MODULE}")
endif()
file(SHA256 "${packaged_module}" packaged_hash)
file(SHA256 "${built_module}" built_hash)
if(NOT packaged_hash STREQUAL built_hash)
  fail("the packaged ${MODULE} is not the built ${BUILT_MODULE}")
endif()

# Runs the packaged mbhost in the package root; it loads the module beside
# it.
function(expect_mbhost regex)
  execute_process(COMMAND ${emulator} "${root}/${MBHOST}" ${ARGN}
    WORKING_DIRECTORY "${root}" RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" MATCHES "${regex}")
    fail("mbhost ${ARGN}: exit status ${status}, expected 0 and output "
      "matching '${regex}':\n${out}${err}")
  endif()
  message("${out}")
endfunction()

# The packaged programs need no library beyond the system's own: the
# libraries each names (ELF NEEDED, PE DLL Name) against a list. The
# module needs no TLS; mbhost on Linux takes it from the system's OpenSSL 3
# (on Windows it carries OpenSSL inside; MSWSOCK, Winsock's extensions,
# is one of the system's libraries).
if(DEFINED OBJDUMP AND NOT OBJDUMP STREQUAL "")
  set(system_libraries "libc\\.so|libm\\.so|libstdc\\+\\+\\.so|libgcc_s\\.so|ld-linux|KERNEL32|msvcrt|WS2_32|MSWSOCK|ADVAPI32|USER32|VERSION|ntdll")
  set(tls_libraries "libssl\\.so\\.3|libcrypto\\.so\\.3")
  foreach(program "${MODULE}" "${MBHOST}")
    set(allowed "${system_libraries}")
    if(program STREQUAL "${MBHOST}")
      string(APPEND allowed "|${tls_libraries}")
    endif()
    string(TOUPPER "${allowed}" allowed)
    execute_process(COMMAND "${OBJDUMP}" -p "${root}/${program}"
      OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    string(REGEX MATCHALL "(NEEDED|DLL Name:) +[^\n]+" needed "${dump}")
    foreach(entry IN LISTS needed)
      string(REGEX REPLACE "^(NEEDED|DLL Name:) +" "" library "${entry}")
      string(TOUPPER "${library}" upper)
      if(NOT upper MATCHES "^(${allowed})")
        fail("${program} needs ${library}, which is not a system library")
      endif()
    endforeach()
  endforeach()
endif()

string(REGEX REPLACE "([.+])" "\\\\\\1" version "${VERSION}")
expect_mbhost("^mbhost ${version}.+MODBUS_SERVER ${version} \\(" --version)
expect_mbhost("\"MODBUS SERVER\".*Signature \"SHA:" describe)
expect_mbhost("expect" run examples/demo.scn)
message(STATUS "${ARCHIVE}: ${found}")
