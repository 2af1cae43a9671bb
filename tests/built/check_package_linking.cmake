cmake_minimum_required(VERSION 3.25)

# Builds hosts against the unpacked package as an integrator does, and runs
# them: examples/linked_host.c, which links the module at load time, and
# examples/c_host.c, which loads it at run time.
# - both: through the package's CMake config (find_package with the
#   package as CMAKE_PREFIX_PATH, the examples' own CMakeLists.txt), each
#   host run from the examples' build directory; on Windows cross-built
#   with mingw-w64's GCC, the DLL copied there by the build, and run under
#   the emulator;
# - Linux: through its pkg-config file too;
# - Windows: against libMODBUS_SERVER.dll.a with mingw-w64's GCC and
#   against MODBUS_SERVER.lib with clang and lld, each program beside the
#   DLL and run under the emulator.
#
# cmake -DROOT=<unpacked package> -DWORK_DIR= -DMODULE=<module file name>
#       [-DEMULATOR=a|b] [-DGCC=...] [-DCLANG=a|b|...] [-DGENERATOR=Ninja]
#       -P check_package_linking.cmake

foreach(variable ROOT WORK_DIR MODULE)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_package_linking: ${variable} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" clang "${CLANG}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "check_package_linking: ${text}")
endfunction()

# run(WHAT COMMAND...): runs the command, which must succeed.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("${what}: status ${status}\n${out}${err}")
  endif()
  message(STATUS "${what}: ok")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The host linked at load time must pass its checks.
function(expect_linked_host what)
  run("${what}" ${ARGN})
  if(NOT run_output MATCHES "ok: the next read returns the word written"
     OR run_output MATCHES "FAILED")
    fail("${what}: unexpected output\n${run_output}")
  endif()
endfunction()

# The examples' own project, through find_package. On Windows c_host loads
# the DLL that the build copied beside it, named as Wine shows the path.
set(examples "${WORK_DIR}/examples")
if("${GCC}" STREQUAL "")
  set(cross_options "")
  set(exe "")
  set(c_host_module "${ROOT}/${MODULE}")
else()
  set(cross_options -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${GCC})
  set(exe .exe)
  set(c_host_module "Z:${examples}/${MODULE}")
endif()
run("configuring the examples with find_package" ${CMAKE_COMMAND}
  -S ${ROOT}/examples -B ${examples} -G "${GENERATOR}"
  -DCMAKE_PREFIX_PATH=${ROOT} ${cross_options})
run("building the examples" ${CMAKE_COMMAND} --build ${examples})
expect_linked_host("linked_host through find_package" ${emulator}
  ${examples}/linked_host${exe})
run("c_host through find_package" ${emulator} ${examples}/c_host${exe}
  ${c_host_module})

set(source "${ROOT}/examples/linked_host.c")
if(NOT "${GCC}" STREQUAL "")
  # Windows: each host lies beside the DLL, where the loader finds it.
  run("linking against libMODBUS_SERVER.dll.a with ${GCC}" ${GCC} -std=c99
    -Wall -Wextra -Werror -I${ROOT}/include ${source}
    ${ROOT}/libMODBUS_SERVER.dll.a -o ${ROOT}/linked_host_gcc.exe)
  expect_linked_host("linked_host_gcc.exe" ${emulator}
    ${ROOT}/linked_host_gcc.exe)
  run("linking against MODBUS_SERVER.lib with clang" ${clang} -std=c99
    -Wall -Wextra -Werror -I${ROOT}/include ${source}
    ${ROOT}/MODBUS_SERVER.lib -o ${ROOT}/linked_host_clang.exe)
  expect_linked_host("linked_host_clang.exe" ${emulator}
    ${ROOT}/linked_host_clang.exe)
  file(REMOVE ${ROOT}/linked_host_gcc.exe ${ROOT}/linked_host_clang.exe)
  return()
endif()

# Linux: pkg-config too, with the package's directory on PKG_CONFIG_PATH.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${ROOT}/lib/pkgconfig")
run("pkg-config" ${PKG_CONFIG} --cflags --libs MODBUS_SERVER)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run("linking through pkg-config" cc -std=c99 -Wall -Wextra -Werror ${source}
  ${flags} -o ${WORK_DIR}/linked_host_pkg_config)
expect_linked_host("linked_host through pkg-config"
  ${WORK_DIR}/linked_host_pkg_config)
