cmake_minimum_required(VERSION 3.25)

# Unpacks a package archive into an empty directory and checks what is in
# it: exactly the expected files under one directory named like the
# archive, SHA256SUMS that match them, the module byte-identical to the
# built one (but for its signature), and the packaged mbhost (under EMULATOR, if set) loading the
# packaged module: `--version`, `describe` and one example scenario.
#
# cmake -DARCHIVE= -DWORK_DIR= -DPACKAGE_NAME= -DEXPECTED_FILES= -DMODULE=
#       -DBUILT_MODULE= -DMBHOST= -DVERSION= -DEMULATOR= [-DOBJDUMP=]
#       [-DSIGNED_FILES= -DUNSIGNED_NOTE= -DOSSLSIGNCODE= -DOPENSSL=
#        -DPYTHON= -DSIGNING_TIME=] -P check_package.cmake
# SIGNED_FILES are the programs that carry Authenticode signatures when the
# environment names a key (see cmake/authenticode.cmake). Signed or not,
# osslsigncode must find their PE checksums right. Signed, their
# signatures must verify (against MODBUS_SERVER_SIGN_CA, else the
# certificate) as made by the certificate's key, at a signing time that the
# certificate covers, with a timestamp that verifies (against
# MODBUS_SERVER_SIGN_TSA_CA, else the system's CAs) when
# MODBUS_SERVER_SIGN_TSA names an authority; and the packaged module must
# be the built one signed the same way (the same bytes but for the
# timestamp). Unsigned, the package must hold UNSIGNED_NOTE and the built
# module as it is.
# With OBJDUMP, also that the packaged module and mbhost need only system
# libraries.
# Lists come "|"-separated.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/authenticode.cmake)

foreach(variable ARCHIVE WORK_DIR PACKAGE_NAME EXPECTED_FILES MODULE
    BUILT_MODULE MBHOST VERSION)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_package: ${variable} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" expected_files "${EXPECTED_FILES}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" signed_files "${SIGNED_FILES}")
set(signed FALSE)
if(signed_files)
  authenticode_signing_requested(signed)
  if(NOT signed)
    list(APPEND expected_files "${UNSIGNED_NOTE}")
  endif()
endif()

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

# osslsigncode verify on a program: its output, and whether it verified.
function(osslsigncode_verify program output_variable status_variable)
  set(options -in "${root}/${program}")
  if(signed)
    set(ca "$ENV{MODBUS_SERVER_SIGN_CERT}")
    if(NOT "$ENV{MODBUS_SERVER_SIGN_CA}" STREQUAL "")
      set(ca "$ENV{MODBUS_SERVER_SIGN_CA}")
    endif()
    list(APPEND options -CAfile "${ca}"
      -require-leaf-hash "sha256:${signer_fingerprint}")
    if(NOT "$ENV{MODBUS_SERVER_SIGN_TSA_CA}" STREQUAL "")
      list(APPEND options -TSA-CAfile "$ENV{MODBUS_SERVER_SIGN_TSA_CA}")
    endif()
  endif()
  execute_process(COMMAND "${OSSLSIGNCODE}" verify ${options}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${output_variable} "${out}${err}" PARENT_SCOPE)
  set(${status_variable} ${status} PARENT_SCOPE)
endfunction()

# The SHA-256 fingerprint of the signer's certificate, in hex digits.
function(signer_fingerprint output_variable)
  execute_process(COMMAND "${OPENSSL}" x509 -noout -fingerprint -sha256
      -in "$ENV{MODBUS_SERVER_SIGN_CERT}"
    OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "=([0-9A-Fa-f:]+)")
    fail("cannot read the fingerprint of $ENV{MODBUS_SERVER_SIGN_CERT}")
  endif()
  string(REPLACE ":" "" fingerprint "${CMAKE_MATCH_1}")
  set(${output_variable} "${fingerprint}" PARENT_SCOPE)
endfunction()

# The first match of regex's group in report, or a failure.
function(shown regex report output_variable)
  if(NOT report MATCHES "${regex}")
    fail("osslsigncode shows no '${regex}':\n${report}")
  endif()
  set(${output_variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The signing time that osslsigncode shows lies within the validity of the
# certificate that it shows (the signer's, the first).
function(expect_signing_time_covered program report)
  shown("Signing time: ([^\n]+ GMT)" "${report}" signing_time)
  shown("notBefore : ([^\n]+ GMT)" "${report}" not_before)
  shown("notAfter : ([^\n]+ GMT)" "${report}" not_after)
  execute_process(COMMAND "${PYTHON}" -c [[
import ssl, sys
time, first, last = map(ssl.cert_time_to_seconds, sys.argv[1:])
sys.exit(0 if first <= time <= last else 1)
]] "${signing_time}" "${not_before}" "${not_after}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${program} states the signing time ${signing_time}, outside "
      "its certificate's validity, ${not_before} to ${not_after}")
  endif()
endfunction()

# The programs' PE checksums are right, and, when signed, their signatures
# verify as the signer's, with the timestamp when one was asked for.
if(signed)
  signer_fingerprint(signer_fingerprint)
endif()
foreach(program IN LISTS signed_files)
  osslsigncode_verify("${program}" report status)
  if(NOT report MATCHES "PE checksum" OR report MATCHES
      "MISMATCH|invalid PE checksum")
    fail("osslsigncode finds the PE checksum of ${program} wrong:\n"
      "${report}")
  endif()
  if(NOT signed)
    if(NOT report MATCHES "No signature found")
      fail("${program} is signed, though no key was given:\n${report}")
    endif()
    continue()
  endif()
  if(NOT status EQUAL 0 OR NOT report MATCHES "Signature verification: ok")
    fail("the signature of ${program} does not verify:\n${report}")
  endif()
  expect_signing_time_covered("${program}" "${report}")
  if(NOT "$ENV{MODBUS_SERVER_SIGN_TSA}" STREQUAL "" AND NOT report MATCHES
      "Timestamp Server Signature verification: ok")
    fail("the signature of ${program} has no timestamp that verifies:\n"
      "${report}")
  endif()
  message(STATUS "${program}: Authenticode signature verified")
endforeach()

# Without its signature: what osslsigncode leaves of a signed program.
function(unsigned_part file output)
  execute_process(COMMAND "${OSSLSIGNCODE}" remove-signature
      -in "${file}" -out "${output}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("cannot remove the signature of ${file}: ${err}")
  endif()
endfunction()

# The packaged module is the built one: signed, the built one signed as
# the package's was (RSA signatures, with the same key, time and digest,
# are the same bytes; a timestamp differs every time, so with one the two
# compare without their signatures).
set(packaged_module "${root}/${MODULE}")
set(built_module "${BUILT_MODULE}")
if(signed)
  set(built_module "${WORK_DIR}/signed-${MODULE}")
  authenticode_sign("${BUILT_MODULE}" "${built_module}"
    OSSLSIGNCODE "${OSSLSIGNCODE}" PYTHON "${PYTHON}"
    SOURCE_DATE ${SIGNING_TIME})
  if(NOT "$ENV{MODBUS_SERVER_SIGN_TSA}" STREQUAL "")
    unsigned_part("${packaged_module}" "${WORK_DIR}/packaged-unsigned")
    unsigned_part("${built_module}" "${WORK_DIR}/built-unsigned")
    set(packaged_module "${WORK_DIR}/packaged-unsigned")
    set(built_module "${WORK_DIR}/built-unsigned")
  endif()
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
