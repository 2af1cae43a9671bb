cmake_minimum_required(VERSION 3.25)

# Builds the shipping module from two copies of the source tree, in two
# directories of different names and depths, and checks that the module and
# its debug file (and a DLL's PDB) come out byte-identical to each other and
# to REFERENCE, the module of the build tree that runs this check (the one
# its tests ran against). The copies are of one commit, and name the
# checkout VERSION_CHECKOUT whose history gives the version that the
# reference states.
#
# cmake -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DBUILD_TYPE= -DCOMPILER=
#       -DTOOLCHAIN= (file name in cmake/, empty for a native build)
#       -DREFERENCE= -DVERSION_CHECKOUT= -P reproducible_build.cmake

foreach(variable SOURCE_DIR WORK_DIR GENERATOR BUILD_TYPE REFERENCE
    VERSION_CHECKOUT)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "reproducible_build: ${variable} is not set")
  endif()
endforeach()

# The source tree without its build trees and version-control data.
function(copy_sources destination)
  file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^(build|\\.)")
      continue()
    endif()
    file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${destination}")
  endforeach()
endfunction()

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "reproducible_build: ${step} failed:\n${output}")
  endif()
endfunction()

# Configures and builds only the module in SOURCE_COPY/BINARY; sets
# module_path in the caller.
function(build_copy source_copy binary)
  copy_sources("${source_copy}")
  set(options -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DMODBUS_SERVER_SHIPPING=ON
    -DMODBUS_SERVER_TESTS=OFF
    "-DMODBUS_SERVER_VERSION_CHECKOUT=${VERSION_CHECKOUT}")
  if(TOOLCHAIN)
    list(APPEND options
      "-DCMAKE_TOOLCHAIN_FILE=${source_copy}/cmake/${TOOLCHAIN}")
  else()
    list(APPEND options "-DCMAKE_CXX_COMPILER=${COMPILER}")
  endif()
  run("configure in ${binary}" ${CMAKE_COMMAND} -S "${source_copy}"
    -B "${binary}" -G "${GENERATOR}" ${options})
  run("build in ${binary}" ${CMAKE_COMMAND} --build "${binary}"
    --target MODBUS_SERVER)
  get_filename_component(name "${REFERENCE}" NAME)
  set(module_path "${binary}/${name}" PARENT_SCOPE)
endfunction()

function(expect_same_bytes first second)
  file(SHA256 "${first}" first_hash)
  file(SHA256 "${second}" second_hash)
  if(NOT first_hash STREQUAL second_hash)
    message(FATAL_ERROR "not reproducible:\n  ${first_hash}  ${first}\n"
      "  ${second_hash}  ${second}")
  endif()
  message(STATUS "${first_hash}  ${first}, ${second}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
build_copy("${WORK_DIR}/a/src" "${WORK_DIR}/a/b")
set(first "${module_path}")
build_copy("${WORK_DIR}/second-tree/MODBUS_SERVER-source"
  "${WORK_DIR}/second-tree/out/shipping")
set(second "${module_path}")

# The module and its debug file, and a DLL's PDB too: the GUID that the
# DLL names its PDB by is a hash of the PDB.
set(built "${first}" "${second}" "${REFERENCE}")
set(debug_files ${built})
list(TRANSFORM debug_files APPEND .debug)
set(pdb_files ${built})
list(TRANSFORM pdb_files REPLACE "\\.dll$" .pdb)
foreach(files built debug_files pdb_files)
  list(GET ${files} 0 file_a)
  list(GET ${files} 1 file_b)
  list(GET ${files} 2 file_reference)
  if(files STREQUAL "pdb_files" AND file_a STREQUAL first)
    continue()  # not a DLL
  endif()
  expect_same_bytes("${file_a}" "${file_b}")
  expect_same_bytes("${file_a}" "${file_reference}")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
