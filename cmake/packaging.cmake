# The package an integrator takes (MODBUS_SERVER_SHIPPING builds):
# MODBUS_SERVER-<version>-win32.zip or -linux-x86_64.tar.gz, made by CPack
# from the install rules below. Everything sits in one directory named like
# the archive: the module beside mbhost (which loads the module beside it),
# the module's debug file, on Windows the PDBs of module and mbhost and
# OpenSSL's licence (mbhost.exe links OpenSSL statically), the public
# header, the export list, the example scenarios, the guide, the
# change log and SHA256SUMS over all of them.
# Included from CMakeLists.txt once the module and mbhost are defined; the
# module-definition file is the one cmake/export_table.cmake wrote.

if(WIN32)
  set(MODBUS_SERVER_PACKAGE_SYSTEM win32)
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}"
    MODBUS_SERVER_PACKAGE_SYSTEM)
  set(CPACK_GENERATOR TGZ)
endif()
set(MODBUS_SERVER_PACKAGE_NAME
  "MODBUS_SERVER-${MODBUS_SERVER_FULL_VERSION}-${MODBUS_SERVER_PACKAGE_SYSTEM}")
set(MODBUS_SERVER_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")

# Each install rule adds its files, relative to the package root, to
# packaged_files, over which SHA256SUMS is written.
set(packaged_files "")
function(package_files destination)
  foreach(file ${ARGN})
    get_filename_component(name "${file}" NAME)
    if(destination STREQUAL ".")
      list(APPEND packaged_files "${name}")
    else()
      list(APPEND packaged_files "${destination}/${name}")
    endif()
  endforeach()
  set(packaged_files "${packaged_files}" PARENT_SCOPE)
endfunction()

set(module_file "MODBUS_SERVER${CMAKE_SHARED_LIBRARY_SUFFIX}")
set(mbhost_file "mbhost${CMAKE_EXECUTABLE_SUFFIX}")
# The built files, copied byte for byte (no install-time rewriting), so the
# packaged module is the one that the tests ran against.
install(PROGRAMS $<TARGET_FILE:MODBUS_SERVER> $<TARGET_FILE:mbhost>
  DESTINATION .)
install(FILES $<TARGET_FILE:MODBUS_SERVER>.debug "${MODBUS_SERVER_DEF_FILE}"
  docs/INTEGRATION.md CHANGELOG.md
  DESTINATION .)
package_files(. ${module_file} ${mbhost_file} ${module_file}.debug
  "${MODBUS_SERVER_DEF_FILE}" INTEGRATION.md CHANGELOG.md)
if(WIN32)
  set(pdb_files MODBUS_SERVER.pdb mbhost.pdb)
  list(TRANSFORM pdb_files PREPEND "$<TARGET_FILE_DIR:MODBUS_SERVER>/"
    OUTPUT_VARIABLE pdb_paths)
  install(FILES ${pdb_paths} DESTINATION .)
  package_files(. ${pdb_files})
  # mbhost.exe carries OpenSSL's code, and its licence goes with it.
  install(FILES "${MODBUS_SERVER_OPENSSL_LICENSE}" DESTINATION licenses
    RENAME OpenSSL-LICENSE.txt)
  package_files(licenses OpenSSL-LICENSE.txt)
endif()

# The public header, and under its 1.0 path a header that includes it, so
# that hosts written against 1.0 still compile.
install(FILES include/modbus_server/exports.h
  DESTINATION include/modbus_server)
install(FILES include/driver/exports.h DESTINATION include/driver)
package_files(include/modbus_server exports.h)
package_files(include/driver exports.h)

file(GLOB example_scenarios CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/examples/*.scn")
install(FILES ${example_scenarios} DESTINATION examples)
package_files(examples ${example_scenarios})

# Last rule: the checksums of exactly the files above, in the format that
# `sha256sum -c` reads.
list(SORT packaged_files)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(sums \"\")
  foreach(file ${packaged_files})
    file(SHA256 \"\${root}/\${file}\" hash)
    string(APPEND sums \"\${hash}  \${file}\\n\")
  endforeach()
  file(WRITE \"\${root}/SHA256SUMS\" \"\${sums}\")
")

set(CPACK_PACKAGE_NAME MODBUS_SERVER)
set(CPACK_PACKAGE_VERSION "${MODBUS_SERVER_FULL_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${MODBUS_SERVER_PACKAGE_NAME}")
set(CPACK_PACKAGE_DIRECTORY "${MODBUS_SERVER_PACKAGE_DIRECTORY}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
