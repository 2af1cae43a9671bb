# The package an integrator takes (MODBUS_SERVER_SHIPPING builds):
# MODBUS_SERVER-<version>-win32.zip or -linux-x86_64.tar.gz, staged by CPack
# from the install rules below and archived by cmake/package_archive.cmake.
# Everything sits in one directory named like the archive: the module
# beside mbhost (which loads the module beside it), the module's debug
# file, the export list, the public header, the guide, the API reference,
# the change log, the licence, the examples, CMake's package config, on
# Linux a pkg-config file and the version note's header, on Windows the
# PDBs of module and mbhost, the import libraries, the notices of the
# runtimes linked into them (cmake/runtime_notices.cmake) and, unless its
# programs are signed, UNSIGNED.txt, and SHA256SUMS over all of them.
# Included from CMakeLists.txt once the module and mbhost are defined; the
# module-definition file is the one cmake/export_table.cmake wrote.

if(WIN32)
  set(MODBUS_SERVER_PACKAGE_SYSTEM win32)
  set(MODBUS_SERVER_ARCHIVE_SUFFIX .zip)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}"
    MODBUS_SERVER_PACKAGE_SYSTEM)
  set(MODBUS_SERVER_ARCHIVE_SUFFIX .tar.gz)
endif()
set(MODBUS_SERVER_PACKAGE_NAME
  "MODBUS_SERVER-${MODBUS_SERVER_FULL_VERSION}-${MODBUS_SERVER_PACKAGE_SYSTEM}")
set(MODBUS_SERVER_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")

set(module_file "MODBUS_SERVER${CMAKE_SHARED_LIBRARY_SUFFIX}")
set(mbhost_file "mbhost${CMAKE_EXECUTABLE_SUFFIX}")
# The built files, copied byte for byte (no install-time rewriting), so the
# packaged module is the one that the tests ran against.
install(PROGRAMS $<TARGET_FILE:MODBUS_SERVER> $<TARGET_FILE:mbhost>
  DESTINATION .)
install(FILES $<TARGET_FILE:MODBUS_SERVER>.debug "${MODBUS_SERVER_DEF_FILE}"
  docs/INTEGRATION.md docs/API.md CHANGELOG.md LICENSE
  DESTINATION .)
if(WIN32)
  set(pdb_files MODBUS_SERVER.pdb mbhost.pdb)
  list(TRANSFORM pdb_files PREPEND "$<TARGET_FILE_DIR:MODBUS_SERVER>/"
    OUTPUT_VARIABLE pdb_paths)
  install(FILES ${pdb_paths} DESTINATION .)
  install(FILES ${MODBUS_SERVER_IMPORT_LIBRARIES} DESTINATION .)
  include(cmake/runtime_notices.cmake)
endif()

# The public header, and under the path of 1.0.0's C header a header that
# includes it, so that hosts written against that header still compile.
# Beside the Linux module, the layout of the ELF note that carries its
# version, for hosts that read it.
install(FILES include/modbus_server/exports.h
  DESTINATION include/modbus_server)
install(FILES include/driver/exports.h DESTINATION include/driver)
if(NOT WIN32)
  install(FILES include/modbus_server/version_note.h
    DESTINATION include/modbus_server)
endif()

# The examples: scenario files for mbhost, and two hosts in C, one that
# loads the module at run time and one that links it at load time, with
# the CMake project that builds them against the package.
file(GLOB example_files CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/examples/*.scn" "${PROJECT_SOURCE_DIR}/examples/*.c"
  "${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt")
install(FILES ${example_files} DESTINATION examples)

# CMake's find_package(MODBUS_SERVER CONFIG) and, on Linux, pkg-config
# find the package from wherever it is unpacked: both locate it from their
# own place.
include(CMakePackageConfigHelpers)
set(MODBUS_SERVER_MODULE_FILE ${module_file})
set(package_config_dir ${PROJECT_BINARY_DIR}/package_config)
configure_file(cmake/package/MODBUS_SERVERConfig.cmake.in
  ${package_config_dir}/MODBUS_SERVERConfig.cmake @ONLY)
write_basic_package_version_file(
  ${package_config_dir}/MODBUS_SERVERConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${package_config_dir}/MODBUS_SERVERConfig.cmake
  ${package_config_dir}/MODBUS_SERVERConfigVersion.cmake
  DESTINATION lib/cmake/MODBUS_SERVER)
if(NOT WIN32)
  configure_file(cmake/package/MODBUS_SERVER.pc.in
    ${package_config_dir}/MODBUS_SERVER.pc @ONLY)
  install(FILES ${package_config_dir}/MODBUS_SERVER.pc
    DESTINATION lib/pkgconfig)
endif()

set(CPACK_PACKAGE_NAME MODBUS_SERVER)
set(CPACK_PACKAGE_VERSION "${MODBUS_SERVER_FULL_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${MODBUS_SERVER_PACKAGE_NAME}")
set(CPACK_PACKAGE_DIRECTORY "${MODBUS_SERVER_PACKAGE_DIRECTORY}")
set(CPACK_SOURCE_GENERATOR "")
# CPack stages the install rules above; cmake/package_archive.cmake signs,
# sums and archives them, reproducibly.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/package_archive.cmake)
set(CPACK_MODBUS_SERVER_SUFFIX ${MODBUS_SERVER_ARCHIVE_SUFFIX})
set(CPACK_MODBUS_SERVER_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_MODBUS_SERVER_SOURCE_DATE ${MODBUS_SERVER_SOURCE_DATE})
set(CPACK_MODBUS_SERVER_PYTHON ${MODBUS_SERVER_PYTHON})
# The Windows package's programs are signed when a key is given (see
# cmake/authenticode.cmake); an unsigned one holds the note that says so.
if(WIN32)
  find_program(OSSLSIGNCODE osslsigncode)
  find_program(MODBUS_SERVER_OPENSSL openssl)
  set(MODBUS_SERVER_UNSIGNED_NOTE UNSIGNED.txt)
  set(CPACK_MODBUS_SERVER_OSSLSIGNCODE ${OSSLSIGNCODE})
  set(CPACK_MODBUS_SERVER_SIGNED_FILES ${module_file} ${mbhost_file})
  set(CPACK_MODBUS_SERVER_UNSIGNED_NOTE ${MODBUS_SERVER_UNSIGNED_NOTE})
endif()
include(CPack)
