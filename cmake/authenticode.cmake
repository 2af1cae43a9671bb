# Authenticode signatures on the Windows package's programs, made with
# osslsigncode from settings in the environment:
#   MODBUS_SERVER_SIGN_KEY, MODBUS_SERVER_SIGN_CERT
#       the signer's private key and certificate (PEM files; the signer's
#       certificate first, then any intermediate CA certificates). Signing
#       needs both; the key's contents are never printed.
#   MODBUS_SERVER_SIGN_TSA
#       the URL of an RFC 3161 time-stamping authority (optional). Its
#       timestamp, a countersignature, proves that the signature existed
#       while the certificate was valid, so that the signature still
#       verifies after the certificate has expired.
# The signing time that the signature states is the commit's time, moved
# into the certificate's validity when it lies outside (see
# cmake/signing_time.py): the same commit, certificate and key (RSA) give
# the same signature. A timestamp is the authority's answer of the moment,
# different each time.
#
# Included by cmake/package_archive.cmake, which signs the package's
# programs, and by the package tests, which sign the built module the same
# way to compare it with the packaged one.

# authenticode_signing_requested(OUT): whether the environment names a key
# and a certificate.
function(authenticode_signing_requested out)
  if("$ENV{MODBUS_SERVER_SIGN_KEY}" STREQUAL ""
      OR "$ENV{MODBUS_SERVER_SIGN_CERT}" STREQUAL "")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# authenticode_sign(INPUT OUTPUT OSSLSIGNCODE <program> PYTHON <program>
#                   SOURCE_DATE <seconds> [TSA <url>]): writes OUTPUT, the
# PE file INPUT signed with the key and certificate of the environment
# (SHA-256), and with a TSA that is not empty, that authority's timestamp
# on the signature. Stops with an error when signing fails.
function(authenticode_sign input output)
  cmake_parse_arguments(PARSE_ARGV 2 sign ""
    "OSSLSIGNCODE;PYTHON;SOURCE_DATE;TSA" "")
  set(certificate "$ENV{MODBUS_SERVER_SIGN_CERT}")
  execute_process(COMMAND ${sign_PYTHON}
      "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/signing_time.py" "${certificate}"
      ${sign_SOURCE_DATE}
    OUTPUT_VARIABLE signing_time ERROR_VARIABLE err
    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the validity of ${certificate}: ${err}")
  endif()
  set(timestamp "")
  if(NOT "${sign_TSA}" STREQUAL "")
    set(timestamp -ts "${sign_TSA}")
  endif()
  file(REMOVE "${output}")
  execute_process(COMMAND ${sign_OSSLSIGNCODE} sign
      -certs "${certificate}" -key "$ENV{MODBUS_SERVER_SIGN_KEY}"
      -h sha256 -n MODBUS_SERVER -time ${signing_time} ${timestamp}
      -in "${input}" -out "${output}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot sign ${input}: ${out}${err}")
  endif()
endfunction()
