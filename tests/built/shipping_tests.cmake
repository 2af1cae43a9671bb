# Checks of the build that ships (MODBUS_SERVER_SHIPPING): the module is
# reproducible, on Windows the PDBs and version resources are right, and
# the package holds what an integrator needs and works once unpacked.
# Included from tests/built/CMakeLists.txt.

if(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(toolchain_name "${CMAKE_TOOLCHAIN_FILE}" NAME)
else()
  set(toolchain_name "")
endif()
add_test(NAME reproducible_build
  COMMAND ${CMAKE_COMMAND}
    "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/reproducible_build"
    "-DGENERATOR=${CMAKE_GENERATOR}"
    "-DBUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "-DCOMPILER=${CMAKE_CXX_COMPILER}"
    "-DTOOLCHAIN=${toolchain_name}"
    "-DREFERENCE=$<TARGET_FILE:MODBUS_SERVER>"
    "-DVERSION_CHECKOUT=${MODBUS_SERVER_VERSION_CHECKOUT}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/reproducible_build.cmake)
set_tests_properties(reproducible_build PROPERTIES TIMEOUT 600)

add_test(NAME shipped_module
  COMMAND ${CMAKE_COMMAND}
    "-DMODULE=$<TARGET_FILE:MODBUS_SERVER>"
    "-DOBJDUMP=${CMAKE_OBJDUMP}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_shipped_module.cmake)

if(WIN32)
  # The PDBs, read with LLVM's PDB and COFF tools, and the version
  # resources of the DLL and mbhost.exe.
  foreach(tool readobj pdbutil symbolizer cxxfilt)
    find_program(MODBUS_SERVER_LLVM_${tool} llvm-${tool}-14 REQUIRED)
  endforeach()
  set(debug_info_tools
    "-DREADOBJ=${MODBUS_SERVER_LLVM_readobj}"
    "-DPDBUTIL=${MODBUS_SERVER_LLVM_pdbutil}"
    "-DSYMBOLIZER=${MODBUS_SERVER_LLVM_symbolizer}")
  file(READ ${PROJECT_SOURCE_DIR}/include/modbus_server/exports.h
    export_header)
  string(REGEX MATCHALL "\n *X\\( *[0-9]+ *, *[A-Za-z_][A-Za-z_0-9]*"
    export_names "${export_header}")
  list(TRANSFORM export_names REPLACE "^.*, *" "")
  string(REPLACE ";" "|" export_names "${export_names}")
  add_test(NAME module_pdb
    COMMAND ${CMAKE_COMMAND}
      "-DBINARY=$<TARGET_FILE:MODBUS_SERVER>" ${debug_info_tools}
      "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/module_pdb"
      "-DPUBLICS=${export_names}"
      -DFUNCTION=KALVORA_DRV_OutputFilter -DSOURCE=driver/exports.cc
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_windows_debug_info.cmake)
  # A fault offset in the module's C++ code to its function, demangled,
  # the guide's two ways: with the PDB and with the DWARF debug file.
  foreach(tool addr2line c++filt)
    find_program(MODBUS_SERVER_MINGW_${tool} ${MINGW_TRIPLET}-${tool} REQUIRED)
  endforeach()
  add_test(NAME module_fault_offsets
    COMMAND ${CMAKE_COMMAND}
      "-DBINARY=$<TARGET_FILE:MODBUS_SERVER>"
      "-DREADOBJ=${MODBUS_SERVER_LLVM_readobj}"
      "-DPDBUTIL=${MODBUS_SERVER_LLVM_pdbutil}"
      "-DSYMBOLIZER=${MODBUS_SERVER_LLVM_symbolizer}"
      "-DLLVM_CXXFILT=${MODBUS_SERVER_LLVM_cxxfilt}"
      "-DADDR2LINE=${MODBUS_SERVER_MINGW_addr2line}"
      "-DCXXFILT=${MODBUS_SERVER_MINGW_c++filt}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_fault_offsets.cmake)
  add_test(NAME mbhost_pdb
    COMMAND ${CMAKE_COMMAND}
      "-DBINARY=$<TARGET_FILE:mbhost>" ${debug_info_tools}
      "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/mbhost_pdb"
      -DPUBLICS=main
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_windows_debug_info.cmake)

  add_test(NAME module_version_resource
    COMMAND ${CMAKE_COMMAND}
      "-DFILE=$<TARGET_FILE:MODBUS_SERVER>" "-DOBJCOPY=${CMAKE_OBJCOPY}"
      "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/module_version_resource"
      "-DVERSION=${MODBUS_SERVER_FULL_VERSION}"
      "-DFILE_VERSION=${MODBUS_SERVER_FILE_VERSION}"
      "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE"
      "-DFILE_FLAGS=${MODBUS_SERVER_FILE_FLAGS}" -DORIGINAL_FILENAME=MODBUS_SERVER.dll
      "-DDESCRIPTION=MODBUS SERVER" -DFILE_TYPE=2
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_version_resource.cmake)
  add_test(NAME mbhost_version_resource
    COMMAND ${CMAKE_COMMAND}
      "-DFILE=$<TARGET_FILE:mbhost>" "-DOBJCOPY=${CMAKE_OBJCOPY}"
      "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/mbhost_version_resource"
      "-DVERSION=${MODBUS_SERVER_FULL_VERSION}"
      "-DFILE_VERSION=${MODBUS_SERVER_FILE_VERSION}"
      "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE"
      "-DFILE_FLAGS=${MODBUS_SERVER_FILE_FLAGS}" -DORIGINAL_FILENAME=mbhost.exe
      "-DDESCRIPTION=^mbhost: .*MODBUS SERVER" -DFILE_TYPE=1
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_version_resource.cmake)
endif()

# What the archive holds, relative to its one directory.
set(module_file "$<TARGET_FILE_NAME:MODBUS_SERVER>")
set(package_expected_files
  ${module_file} ${module_file}.debug mbhost${CMAKE_EXECUTABLE_SUFFIX}
  MODBUS_SERVER.def include/modbus_server/exports.h include/driver/exports.h
  INTEGRATION.md API.md CHANGELOG.md LICENSE SHA256SUMS
  lib/cmake/MODBUS_SERVER/MODBUS_SERVERConfig.cmake
  lib/cmake/MODBUS_SERVER/MODBUS_SERVERConfigVersion.cmake)
if(WIN32)
  get_property(runtime_notice_files GLOBAL PROPERTY
    MODBUS_SERVER_RUNTIME_NOTICE_FILES)
  list(APPEND package_expected_files MODBUS_SERVER.pdb mbhost.pdb
    MODBUS_SERVER.lib libMODBUS_SERVER.dll.a ${runtime_notice_files})
else()
  list(APPEND package_expected_files lib/pkgconfig/MODBUS_SERVER.pc
    include/modbus_server/version_note.h)
endif()
file(GLOB example_files RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/examples/*.scn ${PROJECT_SOURCE_DIR}/examples/*.c
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt)
list(APPEND package_expected_files ${example_files})
string(REPLACE ";" "|" package_expected_files "${package_expected_files}")
string(REPLACE ";" "|" package_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
if(WIN32)
  set(archive_suffix .zip)
else()
  set(archive_suffix .tar.gz)
endif()

# The programs that a signing key signs, on Windows.
set(signed_files "")
if(WIN32)
  set(signed_files "${module_file}|mbhost${CMAKE_EXECUTABLE_SUFFIX}")
endif()
set(archive_name "${MODBUS_SERVER_PACKAGE_NAME}${archive_suffix}")
set(package_check_arguments
  "-DPACKAGE_NAME=${MODBUS_SERVER_PACKAGE_NAME}"
  "-DEXPECTED_FILES=${package_expected_files}"
  "-DMODULE=${module_file}"
  "-DBUILT_MODULE=$<TARGET_FILE:MODBUS_SERVER>"
  "-DMBHOST=mbhost${CMAKE_EXECUTABLE_SUFFIX}"
  "-DVERSION=${MODBUS_SERVER_FULL_VERSION}"
  "-DEMULATOR=${package_emulator}"
  "-DOBJDUMP=${CMAKE_OBJDUMP}"
  "-DSIGNED_FILES=${signed_files}"
  "-DUNSIGNED_NOTE=${MODBUS_SERVER_UNSIGNED_NOTE}"
  "-DOSSLSIGNCODE=${OSSLSIGNCODE}" "-DOPENSSL=${MODBUS_SERVER_OPENSSL}"
  "-DPYTHON=${MODBUS_SERVER_PYTHON}"
  "-DSIGNING_TIME=${MODBUS_SERVER_SOURCE_DATE}")

# Runs after cpack, in the test presets that select the label "package".
add_test(NAME package_contents
  COMMAND ${CMAKE_COMMAND}
    "-DARCHIVE=${MODBUS_SERVER_PACKAGE_DIRECTORY}/${archive_name}"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_contents"
    ${package_check_arguments}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_package.cmake)
set_tests_properties(package_contents PROPERTIES LABELS package TIMEOUT 300)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_tests_properties(package_contents PROPERTIES
    FIXTURES_REQUIRED emulator)
endif()

# A second packing of the same build gives the same archive, byte for byte
# (with a timestamp, but for the timestamps).
add_test(NAME package_reproducible
  COMMAND ${CMAKE_COMMAND}
    "-DCPACK=${CMAKE_CPACK_COMMAND}" "-DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake"
    "-DARCHIVE=${MODBUS_SERVER_PACKAGE_DIRECTORY}/${archive_name}"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_again"
    "-DSIGNED_FILES=${signed_files}" "-DOSSLSIGNCODE=${OSSLSIGNCODE}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_package_reproducible.cmake)
set_tests_properties(package_reproducible PROPERTIES LABELS package
  TIMEOUT 300)

# The Windows package as it comes without a key, whatever key the build's
# own packing had: packed again with none, it holds the note that says so,
# and programs that are the built ones.
if(WIN32)
  set(unsigned_dir "${CMAKE_CURRENT_BINARY_DIR}/package_unsigned")
  set(no_signing_key -E env --unset=MODBUS_SERVER_SIGN_KEY
    --unset=MODBUS_SERVER_SIGN_CERT --unset=MODBUS_SERVER_SIGN_TSA)
  add_test(NAME package_unsigned_packing
    COMMAND ${CMAKE_COMMAND} ${no_signing_key}
      ${CMAKE_CPACK_COMMAND} --config "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
        -B "${unsigned_dir}/package")
  add_test(NAME package_unsigned
    COMMAND ${CMAKE_COMMAND} ${no_signing_key} ${CMAKE_COMMAND}
      "-DARCHIVE=${unsigned_dir}/package/${archive_name}"
      "-DWORK_DIR=${unsigned_dir}/contents"
      ${package_check_arguments}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_package.cmake)
  set_tests_properties(package_unsigned_packing PROPERTIES LABELS package
    FIXTURES_SETUP unsigned_package TIMEOUT 300)
  set_tests_properties(package_unsigned PROPERTIES LABELS package
    FIXTURES_REQUIRED "unsigned_package;emulator" TIMEOUT 300)
endif()

# Hosts built against the unpacked package, linked at load time.
set(package_root "${MODBUS_SERVER_UNPACKED_PACKAGE}")
if(WIN32)
  string(REPLACE ";" "|" clang_words "${host_clang}")
  set(link_compilers "-DGCC=${host_gcc}" "-DCLANG=${clang_words}")
endif()
add_test(NAME package_linking
  COMMAND ${CMAKE_COMMAND} "-DROOT=${package_root}"
    "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_linking"
    "-DMODULE=${module_file}" "-DEMULATOR=${package_emulator}"
    "-DGENERATOR=${CMAKE_GENERATOR}" ${link_compilers}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_package_linking.cmake)
set_tests_properties(package_linking PROPERTIES LABELS package
  DEPENDS package_contents TIMEOUT 300)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_tests_properties(package_linking PROPERTIES FIXTURES_REQUIRED emulator)
endif()

# The notices of the runtimes linked into the DLL and mbhost.exe, against
# what their link maps show (cmake/runtime_notices.cmake).
if(WIN32)
  get_property(runtime_notices GLOBAL PROPERTY MODBUS_SERVER_RUNTIME_NOTICES)
  list(TRANSFORM runtime_notices PREPEND "--notice;")
  set(link_maps "")
  foreach(binary MODBUS_SERVER mbhost)
    list(APPEND link_maps --map
      "$<TARGET_FILE_DIR:${binary}>/$<TARGET_FILE_BASE_NAME:${binary}>.map")
  endforeach()
  add_test(NAME runtime_notices
    COMMAND ${MODBUS_SERVER_PYTHON}
      ${CMAKE_CURRENT_SOURCE_DIR}/check_runtime_notices.py
      --package ${package_root} ${link_maps} ${runtime_notices})
  set_tests_properties(runtime_notices PROPERTIES LABELS package
    DEPENDS package_contents)
endif()

# The CMake blocks of the docs, built against the unpacked package; on
# Windows cross-built with mingw-w64's GCC.
if(WIN32)
  set(cross_options --cmake-option=-DCMAKE_SYSTEM_NAME=Windows
    --cmake-option=-DCMAKE_C_COMPILER=${host_gcc})
endif()
add_test(NAME doc_snippets_package
  COMMAND ${MODBUS_SERVER_PYTHON} ${doc_snippets} --language cmake
    --package ${package_root} --cmake ${CMAKE_COMMAND}
    --generator ${CMAKE_GENERATOR} ${cross_options}
    --work-dir ${CMAKE_CURRENT_BINARY_DIR}/doc_snippets_package)
set_tests_properties(doc_snippets_package PROPERTIES LABELS package
  DEPENDS package_contents TIMEOUT 300)
