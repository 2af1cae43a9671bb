# CPack's packaging script (the External generator, with staging): turns
# the staged package into its archive. With MODBUS_SERVER_SIGN_KEY and
# MODBUS_SERVER_SIGN_CERT set (PEM files), the Windows package's DLL and
# mbhost.exe are Authenticode-signed first, with a timestamp when
# MODBUS_SERVER_SIGN_TSA names a time-stamping authority (see
# cmake/authenticode.cmake); without them the Windows package says in a
# file of its own that its programs are unsigned. Then SHA256SUMS is
# written over every file, and the archive by write_archive.py,
# reproducibly: the same files give the same bytes.
#
# Runs inside CPack; the CPACK_MODBUS_SERVER_* variables come from
# cmake/packaging.cmake.

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
set(archive
  "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}${CPACK_MODBUS_SERVER_SUFFIX}")

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "packaging ${CPACK_PACKAGE_FILE_NAME}: ${text}")
endfunction()

include(${CPACK_MODBUS_SERVER_SOURCE_DIR}/cmake/authenticode.cmake)

# Signs the programs in place, or writes the note that says they are not.
function(sign_programs)
  authenticode_signing_requested(signing)
  if(NOT signing)
    file(COPY_FILE
      "${CPACK_MODBUS_SERVER_SOURCE_DIR}/cmake/package/${CPACK_MODBUS_SERVER_UNSIGNED_NOTE}"
      "${staging}/${CPACK_MODBUS_SERVER_UNSIGNED_NOTE}")
    message(STATUS "No MODBUS_SERVER_SIGN_KEY and MODBUS_SERVER_SIGN_CERT: "
      "${CPACK_MODBUS_SERVER_SIGNED_FILES} not signed")
    return()
  endif()
  foreach(file IN LISTS CPACK_MODBUS_SERVER_SIGNED_FILES)
    authenticode_sign("${staging}/${file}" "${staging}/${file}.signed"
      OSSLSIGNCODE ${CPACK_MODBUS_SERVER_OSSLSIGNCODE}
      PYTHON ${CPACK_MODBUS_SERVER_PYTHON}
      SOURCE_DATE ${CPACK_MODBUS_SERVER_SOURCE_DATE}
      TSA "$ENV{MODBUS_SERVER_SIGN_TSA}")
    file(RENAME "${staging}/${file}.signed" "${staging}/${file}")
    message(STATUS "Signed ${file} with $ENV{MODBUS_SERVER_SIGN_CERT}")
  endforeach()
endfunction()

if(CPACK_MODBUS_SERVER_SIGNED_FILES)
  sign_programs()
endif()

# SHA256SUMS over every file, in the format that `sha256sum -c` reads.
file(GLOB_RECURSE files RELATIVE "${staging}" "${staging}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${staging}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${staging}/SHA256SUMS" "${sums}")

execute_process(COMMAND ${CPACK_MODBUS_SERVER_PYTHON}
    ${CPACK_MODBUS_SERVER_SOURCE_DIR}/cmake/write_archive.py "${staging}"
    ${CPACK_PACKAGE_FILE_NAME} "${archive}" ${CPACK_MODBUS_SERVER_SOURCE_DATE}
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("cannot write ${archive}: ${err}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${archive}")
